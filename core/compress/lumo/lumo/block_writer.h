// The write phase of the stream encoder, on a second thread or not: parsed blocks become block
// records in block order.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <span>
#include <thread>

#include "lumo/lumo/buffer.h"
#include "lumo/lz/lz_encoder.h"

namespace lumo {

// Hooks for tests, empty outside them: `write_started` runs on the second thread as each write
// there begins (a test holds it in flight), `fork_waiting` in a fork's preparation when writes
// are in flight, before the fork waits for them (a test lets its held write go on there).
struct BlockWriterTestHooks {
    void (*write_started)() = nullptr;
    void (*fork_waiting)() = nullptr;
};
extern BlockWriterTestHooks block_writer_test_hooks;

// Writes parsed blocks into their own block buffers, in block order: the write phase (ranking,
// Huffman codes, bit stream) and the record's length field. A block can be written on a second
// thread while the caller parses the next one: the write phase reads only the parsed record and
// the rank tables, and the parse neither reads nor changes the rank tables, nor does a window
// slide (the window bytes, buckets and chains). Two slots, each a parsed record and a block
// buffer, alternate: the caller parses into one while the other is being written. One write
// runs at a time and each waits for the one before, so the records come out in the same order
// either way.
//
// Fork: a child has only the thread that forked, so a write running on the second thread
// would never end there, half a block written and a thread to wait for that the child does
// not have. So a fork waits until every write in flight in the process has ended (a handler
// of pthread_atfork; no new write starts meanwhile), and in the child a writer whose write
// was in flight at the fork takes that write's record as it is, finished, without waiting for
// the parent's thread. The child may go on with the encoder, or free it, as the parent does.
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

    // Writes the block parsed into parsed(): on the second thread when `background`, else here.
    // Waits for the write before it first. Returns the records that are finished now (none, one
    // or two, oldest first); they stay valid until their slot is parsed into again.
    std::array<Record, 2> write(bool background, std::size_t& count);

    // Waits for the write in flight, if any; returns its record (count 0 or 1). An exception
    // thrown there (std::bad_alloc) is thrown again here, on the caller's thread.
    std::array<Record, 2> wait(std::size_t& count);

    bool in_flight() const { return thread_.joinable(); }

    // Back to a fresh writer for the next stream, keeping the slots made so far: waits for a
    // write in flight and drops it and any failure of it, and clears the block buffers. False
    // when the system refused to clear their pages.
    [[nodiscard]] bool reset();

private:
    struct Slot {
        lz::ParsedBlock parsed;
        Buffer block{lz::BLOCK_BUFFER_SIZE};
        std::array<std::uint8_t, 4> field{};
        std::uint32_t length = 0;
    };

    Slot& slot();
    void run(Slot& s) noexcept;
    void run_behind(Slot& s) noexcept;  // run() on the second thread
    void join();
    static Record record_of(const Slot& s) { return {s.field, {s.block.get(), s.length}}; }

    lz::WriteState state_;
    std::array<std::unique_ptr<Slot>, 2> slots_;
    unsigned next_ = 0;
    Slot* running_ = nullptr;  // the slot of the write in flight
    std::thread thread_;
    unsigned forks_ = 0;  // the process's forks into a child when thread_ started (see join)
    // Set by a write, read by the caller only after it has joined that write's thread.
    std::exception_ptr exception_;
};

}  // namespace lumo
