// The encoder state machine of the stream container (docs/format.md, "Stream"): the header,
// the windows cut into blocks, the length-prefixed block records and the terminator.
#include "lumo/lumo/stream_encoder.h"

#include <system_error>
#include <utility>

#include "lumo/common/byte_order.h"
#include "lumo/lumo/stream_format.h"

namespace lumo {
namespace {

constexpr std::array<std::uint8_t, LENGTH_FIELD_BYTES> TERMINATOR{};

}  // namespace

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

StreamEncoder::StreamEncoder(const lz::LzConfig& config, EncoderThreads threads)
    : config_(config),
      two_threads_(threads == EncoderThreads::Two ||
                   (threads == EncoderThreads::Auto && std::thread::hardware_concurrency() > 1)),
      window_(zeroed_buffer(lz::WINDOW_BUFFER_SIZE)),
      encoder_(lz::LzEncoder::create()),
      writer_(encoder_->write_state()) {
    queue(STREAM_HEADER);
}

void StreamEncoder::queue(std::span<const std::uint8_t> piece) {
    if (pending_index_ == pending_count_) pending_index_ = pending_count_ = 0;
    pending_[pending_count_++] = piece;
}

void StreamEncoder::queue(const std::array<BlockWriter::Record, 2>& records, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
        queue(records[i].field);
        queue(records[i].data);
    }
}

void StreamEncoder::consume(std::size_t n) {
    std::span<const std::uint8_t>& piece = pending_[pending_index_];
    piece = piece.subspan(n);
    bytes_out_ += n;
    if (piece.empty()) ++pending_index_;
}

std::span<std::uint8_t> StreamEncoder::input_room() {
    if (state_ != State::Filling || finishing_ || !output().empty()) return {};
    if (slide_pending_) return {writer_.block(), lz::WINDOW_SIZE};
    return {window_.get() + lz::WINDOW_START + filled_, lz::WINDOW_SIZE - filled_};
}

void StreamEncoder::commit(std::size_t n) {
    if (n == 0) return;
    bytes_in_ += n;
    if (slide_pending_) {
        // Input after a partial window: only now is that window slid into the history.
        slide_window(window_.get());
        encoder_->slide();
        slide_pending_ = false;
        std::memcpy(window_.get() + lz::WINDOW_START, writer_.block(), n);
        filled_ = static_cast<std::uint32_t>(n);
    } else {
        filled_ += static_cast<std::uint32_t>(n);
    }
    if (filled_ == lz::WINDOW_SIZE) start_window();
}

void StreamEncoder::start_window() {
    state_ = State::Coding;
    block_start_ = lz::WINDOW_START;
    window_end_ = lz::WINDOW_START + filled_;
}

void StreamEncoder::window_coded() {
    if (filled_ == lz::WINDOW_SIZE) {
        slide_window(window_.get());
        encoder_->slide();
    } else {
        slide_pending_ = true;
    }
    filled_ = 0;
    state_ = State::Filling;
}

bool StreamEncoder::pause() {
    if (state_ != State::Filling || filled_ == 0) return false;
    start_window();
    return true;
}

void StreamEncoder::finish() { finishing_ = true; }

void StreamEncoder::settle() {
    std::size_t count = 0;
    const auto records = writer_.wait(count);
    queue(records, count);
}

bool StreamEncoder::advance() {
    if (!output().empty()) return false;
    switch (state_) {
        case State::Filling:
            if (!finishing_) return false;
            if (filled_ > 0) {
                start_window();
            } else {
                state_ = State::Ending;
            }
            return true;
        case State::Coding: {
            lz::ParsedBlock& parsed = writer_.parsed();
            encoder_->parse_block(config_, window_.get(), window_end_, block_start_, parsed);
            block_start_ = parsed.end;
            // Written behind the next parse when one follows: in this window, or, after a full
            // window, most likely in the next. The last block is written here.
            const bool more = block_start_ < window_end_ || filled_ == lz::WINDOW_SIZE;
            std::size_t count = 0;
            const auto records = writer_.write(two_threads_ && more, count);
            queue(records, count);
            if (block_start_ >= window_end_) window_coded();
            return true;
        }
        case State::Ending:
            if (writer_.in_flight()) {
                settle();
            } else {
                queue(TERMINATOR);
                state_ = State::Done;
            }
            return true;
        case State::Done:
            return false;
    }
    return false;
}

}  // namespace lumo
