// The decoder of the stream container as a push-style state machine: it asks for exactly the
// bytes of the field it is reading (header, length field, block data), decodes a block as soon
// as its last byte is in, and offers the decoded bytes before it reads on. The pull driver
// (decompress in lumo.h) and the library's push and one-shot functions are loops over it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <span>

#include "lumo/lumo/buffer.h"
#include "lumo/lumo/stream_format.h"
#include "lumo/lumo/window.h"
#include "lumo/lz/lz_decoder.h"

namespace lumo {

// Why a stream was refused.
enum class StreamError {
    None,
    InvalidHeader,  // the 12 header bytes are not UTF-8 text
    InvalidData,    // a length field out of range, or a block the block decoder rejects
    OutputLimit,    // the stream decodes to more bytes than the caller allowed
};

inline constexpr std::uint64_t NO_OUTPUT_LIMIT = std::numeric_limits<std::uint64_t>::max();

// One stream being decompressed. Use:
//   - while output_ready(), take output() and consume() it (it may be empty: a block that
//     decodes to no bytes still offers its piece once); nothing else moves meanwhile;
//   - otherwise fill input_room(), which is exactly what the current field still needs, and
//     commit() what was put there; a completed field is acted on at once;
//   - done() after the terminator; error() once the stream was refused (the output offered
//     before stays offered: a refused block offers nothing, the output limit offers the bytes
//     up to the limit);
//   - reset() at any point makes it a fresh decoder for the next stream, without allocating.
class StreamDecoder {
public:
    explicit StreamDecoder(std::uint64_t output_limit = NO_OUTPUT_LIMIT);
    StreamDecoder(const StreamDecoder&) = delete;
    StreamDecoder& operator=(const StreamDecoder&) = delete;

    bool output_ready() const { return output_ready_; }
    std::span<const std::uint8_t> output() const { return output_; }
    void consume(std::size_t n);

    std::span<std::uint8_t> input_room();
    void commit(std::size_t n);

    bool done() const { return phase_ == Phase::Done; }
    StreamError error() const { return error_; }

    // The stream's uncompressed and compressed counts as CodecStats gives them (the block
    // bytes are counted as far as the block decoder used them), and every byte taken in.
    std::uint64_t bytes_out() const { return window_.slides() * lz::WINDOW_SIZE + pos_ - lz::WINDOW_START; }
    std::uint64_t compressed_bytes() const { return compressed_; }
    std::uint64_t bytes_in() const { return bytes_in_; }

    // Makes this decoder what StreamDecoder(output_limit) would be, whatever state the last
    // stream was left in, without allocating: the window, block buffer and tables are given
    // back as zero pages. False when the system refused to clear them; the decoder is then
    // unusable until a reset succeeds.
    [[nodiscard]] bool reset(std::uint64_t output_limit = NO_OUTPUT_LIMIT);

private:
    enum class Phase { Header, Length, Block, Done, Failed };

    void field_complete();
    void fail(StreamError error);

    Window window_;
    Buffer block_;
    std::unique_ptr<lz::LzDecoder> decoder_;

    // The progress through a stream; reset() starts it anew.
    Phase phase_ = Phase::Header;
    StreamError error_ = StreamError::None;
    std::array<std::uint8_t, STREAM_HEADER_BYTES> header_{};
    std::array<std::uint8_t, LENGTH_FIELD_BYTES> field_{};
    std::uint32_t need_ = STREAM_HEADER_BYTES;  // bytes of the current field
    std::uint32_t have_ = 0;                    // of those, already in

    std::uint32_t pos_ = lz::WINDOW_START;
    std::uint64_t compressed_ = 0;
    std::uint64_t bytes_in_ = 0;
    std::uint64_t limit_left_;  // of the output limit
    bool output_ready_ = false;
    std::span<const std::uint8_t> output_;
};

}  // namespace lumo
