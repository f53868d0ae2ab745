// The container's large buffers: zero-filled memory from calloc, and the window slide.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include "lumo/lz/lz_format.h"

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

// Slides the window: the last HISTORY_SIZE bytes of the data area become the history.
// Positions from WINDOW_START on keep their bytes until the next fill overwrites them.
inline void slide_window(std::uint8_t* window) {
    std::memmove(window, window + lz::SLIDE_SHIFT, lz::HISTORY_SIZE);
}

}  // namespace lumo
