// The encoder state machine of the stream container (docs/format.md, "Stream"): the header,
// the windows cut into blocks, the length-prefixed block records and the terminator.
#include "lumo/lumo/stream_encoder.h"

#include <thread>

#include "lumo/lumo/stream_format.h"

namespace lumo {
namespace {

constexpr std::array<std::uint8_t, LENGTH_FIELD_BYTES> TERMINATOR{};

}  // namespace

StreamEncoder::StreamEncoder(const lz::LzConfig& config, EncoderThreads threads)
    : config_(config),
      threads_(threads),
      encoder_(lz::LzEncoder::create()),
      writer_(encoder_->write_state()) {
    queue(STREAM_HEADER);
}

bool StreamEncoder::second_thread() {
    // Asked of the system only when a stream first has a block to write behind another: a
    // small input never needs the answer.
    if (second_thread_ < 0) {
        second_thread_ = threads_ == EncoderThreads::Two ||
                         (threads_ == EncoderThreads::Auto && std::thread::hardware_concurrency() > 1);
    }
    return second_thread_ != 0;
}

bool StreamEncoder::reset(const lz::LzConfig& config) {
    // The writer first: a write in flight reads the rank tables.
    const bool writer = writer_.reset();
    const bool window = window_.reset();
    const bool encoder = encoder_->reset();
    config_ = config;
    state_ = State::Filling;
    finishing_ = false;
    filled_ = 0;
    block_start_ = 0;
    window_end_ = 0;
    pending_ = {};
    pending_count_ = 0;
    pending_index_ = 0;
    bytes_in_ = 0;
    bytes_out_ = 0;
    queue(STREAM_HEADER);
    return writer && window && encoder;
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
    return {window_.data() + lz::WINDOW_START + filled_, lz::WINDOW_SIZE - filled_};
}

void StreamEncoder::commit(std::size_t n) {
    if (n == 0) return;
    bytes_in_ += n;
    filled_ += static_cast<std::uint32_t>(n);
    if (filled_ == lz::WINDOW_SIZE) start_window();
}

void StreamEncoder::start_window() {
    state_ = State::Coding;
    block_start_ = lz::WINDOW_START;
    window_end_ = lz::WINDOW_START + filled_;
}

void StreamEncoder::window_coded() {
    // Only a full window is followed by more input; a partial one is the stream's last.
    if (filled_ == lz::WINDOW_SIZE) window_.slide(*encoder_);
    filled_ = 0;
    state_ = State::Filling;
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
            encoder_->parse_block(config_, window_.data(), window_end_, block_start_, parsed);
            block_start_ = parsed.end;
            // Written behind the next parse when one follows: in this window, or, after a full
            // window, most likely in the next. The last block is written here.
            const bool more = block_start_ < window_end_ || filled_ == lz::WINDOW_SIZE;
            std::size_t count = 0;
            const auto records = writer_.write(more && second_thread(), count);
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
