// libtavrix for C++20: owning handles and std::span over the C interface of tavrix.h, and
// nothing else (header only; link tavrix::tavrix or tavrix::tavrix_static as for C).
//
//   tavrix::Encoder enc;                       // throws tavrix::Error if it cannot be created
//   auto r = enc.encode(input, room, last);    // r.consumed, r.produced, r.status
//
// The one-shot helpers return std::vector and throw tavrix::Error on a failure; the stream
// classes return the C status and never throw after construction.
#ifndef TAVRIX_TAVRIX_HPP
#define TAVRIX_TAVRIX_HPP

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <vector>

#include "tavrix/tavrix.h"

namespace tavrix {

// A failed call: its status code and that code's text.
class Error : public std::runtime_error {
public:
    explicit Error(tavrix_status status) : std::runtime_error(tavrix_status_text(status)), status_(status) {}
    tavrix_status status() const noexcept { return status_; }

private:
    tavrix_status status_;
};

// What one encode or decode call took and gave.
struct StepResult {
    tavrix_status status;   // TAVRIX_OK, TAVRIX_STREAM_END or an error
    std::size_t consumed;   // bytes taken from the front of the input
    std::size_t produced;   // bytes written to the front of the output
};

namespace detail {
template <class T, class Step>
StepResult step(T* ctx, Step fn, std::span<const std::uint8_t> in, std::span<std::uint8_t> out, bool finish) {
    tavrix_in_buffer ib{in.data(), in.size(), 0};
    tavrix_out_buffer ob{out.data(), out.size(), 0};
    const tavrix_status s = fn(ctx, &ib, &ob, finish ? 1 : 0);
    return {s, ib.pos, ob.pos};
}
}  // namespace detail

// One stream being compressed (tavrix_encode).
class Encoder {
public:
    explicit Encoder(int threads = TAVRIX_THREADS_AUTO) {
        tavrix_encoder* e = nullptr;
        if (const tavrix_status s = tavrix_encoder_create(&e, threads); s != TAVRIX_OK) throw Error(s);
        handle_.reset(e);
    }
    StepResult encode(std::span<const std::uint8_t> in, std::span<std::uint8_t> out, bool finish) {
        return detail::step(handle_.get(), tavrix_encode, in, out, finish);
    }
    // Starts the next stream on this encoder, as if new (tavrix_encoder_reset).
    tavrix_status reset() noexcept { return tavrix_encoder_reset(handle_.get()); }
    tavrix_stats stats() const {
        tavrix_stats s{};
        tavrix_encoder_stats(handle_.get(), &s);
        return s;
    }
    tavrix_encoder* get() const noexcept { return handle_.get(); }

private:
    struct Free {
        void operator()(tavrix_encoder* e) const noexcept { tavrix_encoder_free(e); }
    };
    std::unique_ptr<tavrix_encoder, Free> handle_;
};

// One stream being decompressed (tavrix_decode), with the output cap it was given: kept for
// every stream on it until reset(max_output) gives another.
class Decoder {
public:
    explicit Decoder(std::uint64_t max_output = TAVRIX_NO_LIMIT) : max_output_(max_output) {
        tavrix_decoder* d = nullptr;
        if (const tavrix_status s = tavrix_decoder_create(&d, max_output); s != TAVRIX_OK) throw Error(s);
        handle_.reset(d);
    }
    StepResult decode(std::span<const std::uint8_t> in, std::span<std::uint8_t> out, bool finish) {
        return detail::step(handle_.get(), tavrix_decode, in, out, finish);
    }
    // Starts the next stream on this decoder, as if new (tavrix_decoder_reset), with its cap.
    tavrix_status reset() noexcept { return tavrix_decoder_reset(handle_.get(), max_output_); }
    // The same with another cap, kept from then on.
    tavrix_status reset(std::uint64_t max_output) noexcept {
        max_output_ = max_output;
        return reset();
    }
    std::uint64_t max_output() const noexcept { return max_output_; }
    tavrix_stats stats() const {
        tavrix_stats s{};
        tavrix_decoder_stats(handle_.get(), &s);
        return s;
    }
    tavrix_decoder* get() const noexcept { return handle_.get(); }

private:
    struct Free {
        void operator()(tavrix_decoder* d) const noexcept { tavrix_decoder_free(d); }
    };
    std::uint64_t max_output_;
    std::unique_ptr<tavrix_decoder, Free> handle_;
};

// The whole stream of `data`; with an encoder, on that one (reset first, so in any state),
// which saves the allocations of a new one per call.
inline std::vector<std::uint8_t> compress(Encoder& enc, std::span<const std::uint8_t> data) {
    const std::size_t bound = tavrix_compress_bound(data.size());
    if (bound == 0) throw Error(TAVRIX_ERROR_BAD_ARGUMENT);
    std::vector<std::uint8_t> out(bound);
    std::size_t size = 0;
    if (const tavrix_status s = tavrix_compress_with(enc.get(), data.data(), data.size(), out.data(), out.size(), &size);
        s != TAVRIX_OK) {
        throw Error(s);
    }
    out.resize(size);
    return out;
}

inline std::vector<std::uint8_t> compress(std::span<const std::uint8_t> data) {
    Encoder enc;
    return compress(enc, data);
}

// The bytes of one stream, at most max_output of them (else Error with
// TAVRIX_ERROR_OUTPUT_LIMIT). With a decoder, on that one (reset first, so in any state) and
// under its own cap unless the call gives one; a cap given here serves this call only, and the
// decoder's own returns with its next reset().
inline std::vector<std::uint8_t> decompress(Decoder& dec, std::span<const std::uint8_t> stream,
                                            std::optional<std::uint64_t> max_output = std::nullopt) {
    const tavrix_status reset = max_output ? tavrix_decoder_reset(dec.get(), *max_output) : dec.reset();
    if (reset != TAVRIX_OK) throw Error(reset);
    std::vector<std::uint8_t> out;
    std::vector<std::uint8_t> room(tavrix_decode_out_size());
    for (;;) {
        const StepResult r = dec.decode(stream, room, true);
        out.insert(out.end(), room.begin(), room.begin() + static_cast<std::ptrdiff_t>(r.produced));
        stream = stream.subspan(r.consumed);
        if (r.status == TAVRIX_STREAM_END) return out;
        if (r.status != TAVRIX_OK) throw Error(r.status);
    }
}

inline std::vector<std::uint8_t> decompress(std::span<const std::uint8_t> stream,
                                            std::uint64_t max_output = TAVRIX_NO_LIMIT) {
    Decoder dec(max_output);
    return decompress(dec, stream);
}

}  // namespace tavrix

#endif  // TAVRIX_TAVRIX_HPP
