// A source and a sink over memory, for the pull drivers (lumo.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "lumo/lumo/byte_io.h"

namespace lumo {

// A source over bytes held in memory (not owned). Its read_exact fails at the end of
// data with kind UnexpectedEof and the text "failed to fill whole buffer".
class MemorySource final : public ByteSource {
public:
    explicit MemorySource(std::span<const std::uint8_t> data) : data_(data) {}
    IoResult<std::size_t> read(std::span<std::uint8_t> buf) override;
    IoResult<void> read_exact(std::span<std::uint8_t> buf) override;

private:
    std::span<const std::uint8_t> data_;
    std::size_t pos_ = 0;
};

// A sink that appends to a growable buffer (not owned) and never fails.
class VectorSink final : public ByteSink {
public:
    explicit VectorSink(std::vector<std::uint8_t>& out) : out_(out) {}
    IoResult<void> write_all(std::span<const std::uint8_t> data) override;

private:
    std::vector<std::uint8_t>& out_;
};

}  // namespace lumo
