// The container's large buffers: zero-filled pages (common/zero_pages.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>

#include "lumo/common/zero_pages.h"

namespace lumo {

// An owned buffer of zero pages: a buffer costs memory only for the part a stream actually
// touches, and clear() makes it as fresh again for the next stream for the cost of the pages
// that stream touched.
class Buffer {
public:
    Buffer() = default;
    explicit Buffer(std::size_t size)
        : bytes_(static_cast<std::uint8_t*>(allocate_zero_pages(size))), size_(size) {}
    Buffer(Buffer&& other) noexcept
        : bytes_(std::exchange(other.bytes_, nullptr)), size_(std::exchange(other.size_, 0)) {}
    Buffer& operator=(Buffer&& other) noexcept {
        std::swap(bytes_, other.bytes_);
        std::swap(size_, other.size_);
        return *this;
    }
    ~Buffer() { free_zero_pages(bytes_, size_); }

    std::uint8_t* get() const { return bytes_; }
    std::size_t size() const { return size_; }

    // Lets the system use large pages for bytes [begin, end) (see allow_large_pages).
    void allow_large_pages(std::size_t begin, std::size_t end) {
        if (bytes_ != nullptr) lumo::allow_large_pages(bytes_, begin, end);
    }
    // Small pages for every large page that [begin, end) reaches into (see forbid_large_pages).
    void forbid_large_pages(std::size_t begin, std::size_t end) {
        if (bytes_ != nullptr) lumo::forbid_large_pages(bytes_, begin, end);
    }

    // Every byte zero again; false when the system refused (see clear_zero_pages).
    [[nodiscard]] bool clear() { return bytes_ == nullptr || clear_zero_pages(bytes_, size_); }

private:
    std::uint8_t* bytes_ = nullptr;
    std::size_t size_ = 0;
};

inline Buffer zeroed_buffer(std::size_t size) { return Buffer(size); }

}  // namespace lumo
