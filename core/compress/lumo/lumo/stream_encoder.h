// The encoder of the stream container as a push-style state machine: input goes in where it
// asks for it, coded bytes come out where it offers them, and nothing is read or written
// behind the caller's back. The pull driver (compress in lumo.h) and the library's push and
// one-shot functions are loops over this one machine.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "lumo/lumo/block_writer.h"
#include "lumo/lumo/encoder_threads.h"
#include "lumo/lumo/window.h"
#include "lumo/lz/lz_encoder.h"
#include "lumo/lz/lz_config.h"

namespace lumo {

// One stream being compressed. Use:
//   - take output() and consume() it whenever it is not empty (the header is there from the
//     start); nothing else moves while it is;
//   - put input into input_room() and commit() it; the room is empty while a window is full;
//   - call advance() while it returns true: it codes the next block of a full window;
//   - when the input has ended, finish(): the partial window is coded and the terminator
//     written; done() tells when that is out;
//   - reset() at any point makes it a fresh encoder for the next stream, without allocating.
// The encoder codes a window only when it is full or the input has ended: a match is never
// allowed to reach the end of the data, so coding any earlier would give other bytes. Nor can
// input continue after a partial window: a decoder slides only after full windows.
class StreamEncoder {
public:
    StreamEncoder(const lz::LzConfig& config, EncoderThreads threads);
    StreamEncoder(const StreamEncoder&) = delete;
    StreamEncoder& operator=(const StreamEncoder&) = delete;

    std::span<const std::uint8_t> output() const {
        return pending_index_ < pending_count_ ? pending_[pending_index_] : std::span<const std::uint8_t>();
    }
    void consume(std::size_t n);

    std::span<std::uint8_t> input_room();
    void commit(std::size_t n);

    // Does the next piece of work that needs no input: codes one block, or writes the
    // terminator once finishing. False when there is nothing to do without more input, or
    // while output is waiting to be taken.
    bool advance();

    void finish();
    bool finishing() const { return finishing_; }
    bool done() const { return state_ == State::Done && output().empty(); }

    // Makes the output of a write in flight available; before a failure is reported, so that
    // the blocks coded before it reach the output first.
    void settle();

    std::uint64_t bytes_in() const { return bytes_in_; }
    std::uint64_t bytes_out() const { return bytes_out_; }
    // The input bytes coded so far: those taken less those still waiting in the window (the
    // whole window until it is full or the input has ended, then the blocks not yet parsed).
    std::uint64_t bytes_coded() const {
        return bytes_in_ - (state_ == State::Coding ? window_end_ - block_start_ : filled_);
    }

    // Makes this encoder what StreamEncoder(config, threads) with its own threads setting
    // would be, whatever state the last stream was left in (done, midway, or failed), and
    // writes the same bytes from then on. It allocates nothing: the buffers and tables are
    // given back as zero pages, which costs about as much as the last stream touched. False
    // when the system refused to clear them; the encoder is then unusable until a reset
    // succeeds.
    [[nodiscard]] bool reset(const lz::LzConfig& config);

private:
    enum class State { Filling, Coding, Ending, Done };

    void queue(std::span<const std::uint8_t> piece);
    void queue(const std::array<BlockWriter::Record, 2>& records, std::size_t count);
    void start_window();  // codes the filled bytes
    void window_coded();
    bool second_thread();  // whether blocks are written behind the next parse

    lz::LzConfig config_;
    EncoderThreads threads_;
    int second_thread_ = -1;  // second_thread()'s answer once asked, else -1
    Window window_;
    std::unique_ptr<lz::LzEncoder> encoder_;
    BlockWriter writer_;

    State state_ = State::Filling;
    bool finishing_ = false;
    std::uint32_t filled_ = 0;       // bytes of the current window
    std::uint32_t block_start_ = 0;  // while coding: the next block's first position
    std::uint32_t window_end_ = 0;

    // Output waiting to be taken: up to two records of two pieces each.
    std::array<std::span<const std::uint8_t>, 4> pending_{};
    std::size_t pending_count_ = 0;
    std::size_t pending_index_ = 0;

    std::uint64_t bytes_in_ = 0;
    std::uint64_t bytes_out_ = 0;
};

}  // namespace lumo
