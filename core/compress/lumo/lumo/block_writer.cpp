// The block writer (block_writer.h): one write at a time, here or on its own thread.
#include "lumo/lumo/block_writer.h"

#include <system_error>
#include <utility>

#include "lumo/common/byte_order.h"

namespace lumo {

BlockWriter::Slot& BlockWriter::slot() {
    if (!slots_[next_]) slots_[next_] = std::make_unique<Slot>();
    return *slots_[next_];
}

void BlockWriter::run(Slot& s) noexcept {
    try {
        s.length = lz::write_block(s.parsed, state_, s.block.get());
        store32_le(s.field.data(), s.length);
    } catch (...) {
        exception_ = std::current_exception();
    }
}

void BlockWriter::join() {
    if (thread_.joinable()) thread_.join();
}

bool BlockWriter::reset() {
    join();
    exception_ = nullptr;
    running_ = nullptr;
    next_ = 0;
    bool cleared = true;
    for (const std::unique_ptr<Slot>& s : slots_) {
        if (!s) continue;
        s->parsed.count = 0;
        s->parsed.end = 0;
        s->field = {};
        s->length = 0;
        cleared = s->block.clear() && cleared;
    }
    return cleared;
}

std::array<BlockWriter::Record, 2> BlockWriter::wait(std::size_t& count) {
    std::array<Record, 2> records{};
    count = 0;
    if (!thread_.joinable()) return records;
    thread_.join();
    Slot* s = std::exchange(running_, nullptr);
    if (exception_) std::rethrow_exception(std::exchange(exception_, nullptr));
    records[count++] = record_of(*s);
    return records;
}

std::array<BlockWriter::Record, 2> BlockWriter::write(bool background, std::size_t& count) {
    std::array<Record, 2> records = wait(count);
    Slot& s = slot();
    next_ ^= 1;
    if (background) {
        try {
            running_ = &s;
            thread_ = std::thread([this, &s] { run(s); });
            return records;
        } catch (const std::system_error&) {
            running_ = nullptr;  // no thread to be had: write here
        }
    }
    run(s);
    if (exception_) std::rethrow_exception(std::exchange(exception_, nullptr));
    records[count++] = record_of(s);
    return records;
}

}  // namespace lumo
