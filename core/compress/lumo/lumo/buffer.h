// The container's large buffers: zero-filled memory from calloc.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <new>

namespace lumo {

// Zero-filled buffers from calloc: the system hands out zero pages lazily, so the large block
// buffer costs memory only for the part a stream actually touches.
struct FreeDeleter {
    void operator()(std::uint8_t* p) const { std::free(p); }
};
using Buffer = std::unique_ptr<std::uint8_t[], FreeDeleter>;

inline Buffer zeroed_buffer(std::size_t size) {
    auto* p = static_cast<std::uint8_t*>(std::calloc(size, 1));
    if (p == nullptr) throw std::bad_alloc();  // the caller reports it
    return Buffer(p);
}

}  // namespace lumo
