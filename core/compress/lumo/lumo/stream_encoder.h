// The encoder of the stream container as a push-style state machine: input goes in where it
// asks for it, coded bytes come out where it offers them, and nothing is read or written
// behind the caller's back. The pull driver (compress in lumo.h) and the library's push and
// one-shot functions are loops over this one machine.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <span>
#include <thread>

#include "lumo/lumo/buffer.h"
#include "lumo/lumo/lumo.h"
#include "lumo/lz/lz_encoder.h"

namespace lumo {

// Writes parsed blocks into their own block buffers, in block order: the write phase (ranking,
// Huffman codes, bit stream) and the record's length field. A block can be written on a second
// thread while the caller parses the next one: the write phase reads only the parsed record and
// the rank tables, and the parse neither reads nor changes the rank tables, nor does a window
// slide (the window bytes, buckets and chains). Two slots, each a parsed record and a block
// buffer, alternate: the caller parses into one while the other is being written. One write
// runs at a time and each waits for the one before, so the records come out in the same order
// either way.
class BlockWriter {
public:
    explicit BlockWriter(lz::WriteState state) : state_(state) {}
    BlockWriter(const BlockWriter&) = delete;
    BlockWriter& operator=(const BlockWriter&) = delete;
    ~BlockWriter() { join(); }

    // A finished write: the length field and the block data, in this order.
    struct Record {
        std::span<const std::uint8_t> field;
        std::span<const std::uint8_t> data;
    };

    // The slot to parse into next. No write is using it, but the record last written from it
    // must have been taken first. Created on first use: a stream that is never written in the
    // background needs only one.
    lz::ParsedBlock& parsed() { return slot().parsed; }
    std::uint8_t* block() { return slot().block.get(); }

    // Writes the block parsed into parsed(): on the second thread when `background`, else here.
    // Waits for the write before it first. Returns the records that are finished now (none, one
    // or two, oldest first); they stay valid until their slot is parsed into again.
    std::array<Record, 2> write(bool background, std::size_t& count);

    // Waits for the write in flight, if any; returns its record (count 0 or 1). An exception
    // thrown there (std::bad_alloc) is thrown again here, on the caller's thread.
    std::array<Record, 2> wait(std::size_t& count);

    bool in_flight() const { return thread_.joinable(); }

private:
    struct Slot {
        lz::ParsedBlock parsed;
        Buffer block = zeroed_buffer(lz::BLOCK_BUFFER_SIZE);
        std::array<std::uint8_t, 4> field{};
        std::uint32_t length = 0;
    };

    Slot& slot();
    void run(Slot& s) noexcept;
    void join();
    static Record record_of(const Slot& s) { return {s.field, {s.block.get(), s.length}}; }

    lz::WriteState state_;
    std::array<std::unique_ptr<Slot>, 2> slots_;
    unsigned next_ = 0;
    Slot* running_ = nullptr;  // the slot of the write in flight
    std::thread thread_;
    // Set by a write, read by the caller only after it has joined that write's thread.
    std::exception_ptr exception_;
};

// One stream being compressed. Use:
//   - take output() and consume() it whenever it is not empty (the header is there from the
//     start); nothing else moves while it is;
//   - put input into input_room() and commit() it; the room is empty while a window is full;
//   - call advance() while it returns true: it codes the next block of a full window;
//   - when the source has nothing for now, pause() codes the partial window (a later commit
//     starts a new window, after the slide); when it has ended for good, finish() does the
//     same and then writes the terminator; done() tells when that is out.
// The encoder codes a window only when it is full or the input has paused or ended: a match
// is never allowed to reach the end of the data, so coding any earlier would give other bytes.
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

    // pause: false when the window holds nothing (then the input may as well have ended).
    bool pause();
    void finish();
    bool finishing() const { return finishing_; }
    bool done() const { return state_ == State::Done && output().empty(); }

    // Makes the output of a write in flight available; before a failure is reported, so that
    // the blocks coded before it reach the output first.
    void settle();

    std::uint64_t bytes_in() const { return bytes_in_; }
    std::uint64_t bytes_out() const { return bytes_out_; }

private:
    enum class State { Filling, Coding, Ending, Done };

    void queue(std::span<const std::uint8_t> piece);
    void queue(const std::array<BlockWriter::Record, 2>& records, std::size_t count);
    void start_window();  // codes the filled bytes
    void window_coded();

    lz::LzConfig config_;
    bool two_threads_;
    Buffer window_;
    std::unique_ptr<lz::LzEncoder> encoder_;
    BlockWriter writer_;

    State state_ = State::Filling;
    bool finishing_ = false;
    // After a partial window the slide waits until more input comes: a stream that ends there,
    // the usual case, skips a 16 MiB copy and the rebase of every bucket. Input then goes to an
    // idle block buffer first and is moved into place after the slide.
    bool slide_pending_ = false;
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
