// The decoder state machine of the stream container (docs/format.md, "Stream"). It learns
// nothing about windows: it slides exactly when its position reaches the end of the data area,
// which is where every full window of the encoder ends.
#include "lumo/lumo/stream_decoder.h"

#include <algorithm>

#include "lumo/common/byte_order.h"
#include "lumo/common/utf8.h"

namespace lumo {

namespace {

// The compressed size of a first block that makes the decoder expect a stream larger than the
// window's small-page start (Window::SMALL_PAGE_DATA): text comes out at three to four times
// its compressed size, and even a block of incompressible bytes fills an eighth of it, which
// costs about what one large page does.
constexpr std::uint32_t LARGE_FIRST_BLOCK = 256 * 1024;

}  // namespace

StreamDecoder::StreamDecoder(std::uint64_t output_limit)
    : block_(lz::BLOCK_BUFFER_SIZE), decoder_(lz::LzDecoder::create()), limit_left_(output_limit) {}

bool StreamDecoder::reset(std::uint64_t output_limit) {
    const bool window = window_.reset();
    const bool block = block_.clear();
    const bool decoder = decoder_->reset();
    phase_ = Phase::Header;
    error_ = StreamError::None;
    header_ = {};
    field_ = {};
    need_ = STREAM_HEADER_BYTES;
    have_ = 0;
    pos_ = lz::WINDOW_START;
    compressed_ = 0;
    bytes_in_ = 0;
    limit_left_ = output_limit;
    output_ready_ = false;
    output_ = {};
    return window && block && decoder;
}

std::span<std::uint8_t> StreamDecoder::input_room() {
    if (output_ready_) return {};
    switch (phase_) {
        case Phase::Header: return std::span<std::uint8_t>(header_).subspan(have_);
        case Phase::Length: return std::span<std::uint8_t>(field_).subspan(have_);
        case Phase::Block: return {block_.get() + have_, need_ - have_};
        case Phase::Done:
        case Phase::Failed: break;
    }
    return {};
}

void StreamDecoder::commit(std::size_t n) {
    have_ += static_cast<std::uint32_t>(n);
    bytes_in_ += n;
    if (have_ == need_ && (phase_ == Phase::Header || phase_ == Phase::Length || phase_ == Phase::Block)) {
        field_complete();
    }
}

void StreamDecoder::fail(StreamError error) {
    error_ = error;
    phase_ = Phase::Failed;
}

void StreamDecoder::field_complete() {
    have_ = 0;
    switch (phase_) {
        case Phase::Header:
            // Only UTF-8 text is required; the version it names is not compared.
            if (!is_valid_utf8({reinterpret_cast<const char*>(header_.data()), header_.size()})) {
                return fail(StreamError::InvalidHeader);
            }
            compressed_ = STREAM_HEADER_BYTES;
            phase_ = Phase::Length;
            need_ = LENGTH_FIELD_BYTES;
            return;
        case Phase::Length: {
            compressed_ += LENGTH_FIELD_BYTES;
            const std::uint32_t length = load32_le(field_.data());
            if (length >= lz::BLOCK_BUFFER_SIZE) return fail(StreamError::InvalidData);
            if (length == 0) {
                phase_ = Phase::Done;
                return;
            }
            // A large first block means a large stream: its window may start in large pages.
            if (pos_ == lz::WINDOW_START && window_.slides() == 0 && length >= LARGE_FIRST_BLOCK) {
                window_.expect_large_stream();
            }
            phase_ = Phase::Block;
            need_ = length;
            return;
        }
        case Phase::Block: {
            const auto decoded = decoder_->decode_block({block_.get(), need_}, window_.data(), pos_);
            if (!decoded) return fail(StreamError::InvalidData);
            compressed_ += decoded->consumed;
            std::uint32_t produced = decoded->end - pos_;
            output_ = {window_.data() + pos_, produced};
            output_ready_ = true;
            pos_ = decoded->end;
            if (produced > limit_left_) {
                output_ = output_.first(static_cast<std::size_t>(limit_left_));
                fail(StreamError::OutputLimit);
                limit_left_ = 0;
                return;
            }
            limit_left_ -= produced;
            phase_ = Phase::Length;
            need_ = LENGTH_FIELD_BYTES;
            return;
        }
        case Phase::Done:
        case Phase::Failed: return;
    }
}

void StreamDecoder::consume(std::size_t n) {
    output_ = output_.subspan(n);
    if (!output_.empty()) return;
    output_ready_ = false;
    if (pos_ == lz::DATA_END && phase_ != Phase::Failed) {
        window_.slide(*decoder_);
        pos_ = lz::WINDOW_START;
    }
}

}  // namespace lumo
