// Where the pull drivers (lumo.h) read their input and write their output.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "lumo/lumo/errors.h"

namespace lumo {

// The codec's input.
class ByteSource {
public:
    ByteSource() = default;
    ByteSource(const ByteSource&) = delete;
    ByteSource& operator=(const ByteSource&) = delete;
    virtual ~ByteSource() = default;

    // Copies up to buf.size() bytes into buf; returns the count, 0 at the end of data.
    virtual IoResult<std::size_t> read(std::span<std::uint8_t> buf) = 0;
    // Fills buf completely, or fails (consuming nothing) when fewer bytes remain.
    virtual IoResult<void> read_exact(std::span<std::uint8_t> buf) = 0;
};

// The codec's output.
class ByteSink {
public:
    ByteSink() = default;
    ByteSink(const ByteSink&) = delete;
    ByteSink& operator=(const ByteSink&) = delete;
    virtual ~ByteSink() = default;

    // Takes all of data, or fails.
    virtual IoResult<void> write_all(std::span<const std::uint8_t> data) = 0;
};

}  // namespace lumo
