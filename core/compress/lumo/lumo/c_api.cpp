// The library's C interface (include/tavrix/tavrix.h) over the stream container: the push
// functions drive the encoder and decoder state machines directly, the pull functions are the
// container's own pull drivers over the caller's read and write functions, and the one-shot
// functions are the push loop over two buffers. No exception leaves this file.
#include "tavrix/tavrix.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <optional>
#include <string_view>
#include <vector>

#include "lumo/huffman/huffman.h"
#include "lumo/lumo/lumo.h"
#include "lumo/lumo/stream_decoder.h"
#include "lumo/lumo/stream_encoder.h"
#include "lumo/lumo/stream_format.h"
#include "lumo/lz/lz_config.h"
#include "lumo/lz/lz_format.h"

struct tavrix_encoder {
    lumo::StreamEncoder machine;
    tavrix_status error = TAVRIX_OK;  // once set, every later call returns it
    tavrix_encoder(const lumo::lz::LzConfig& config, lumo::EncoderThreads threads) : machine(config, threads) {}
};

struct tavrix_decoder {
    lumo::StreamDecoder machine;
    tavrix_status error = TAVRIX_OK;
    std::uint64_t bytes_out = 0;  // given out (the machine counts a cut-off block whole)
    bool trailing = false;
    explicit tavrix_decoder(std::uint64_t max_output) : machine(max_output) {}
};

namespace {

using lumo::EncoderThreads;
using lumo::StreamDecoder;
using lumo::StreamEncoder;
using lumo::StreamError;

std::optional<EncoderThreads> threads_of(int threads) {
    switch (threads) {
        case TAVRIX_THREADS_AUTO: return EncoderThreads::Auto;
        case TAVRIX_THREADS_ONE: return EncoderThreads::One;
        case TAVRIX_THREADS_TWO: return EncoderThreads::Two;
        default: return std::nullopt;
    }
}

tavrix_status status_of(StreamError error) {
    switch (error) {
        case StreamError::None: return TAVRIX_OK;
        case StreamError::InvalidHeader: return TAVRIX_ERROR_INVALID_HEADER;
        case StreamError::InvalidData: return TAVRIX_ERROR_INVALID_DATA;
        case StreamError::OutputLimit: return TAVRIX_ERROR_OUTPUT_LIMIT;
    }
    return TAVRIX_ERROR_INVALID_DATA;
}

bool valid(const tavrix_in_buffer* in) {
    return in != nullptr && in->pos <= in->size && (in->src != nullptr || in->size == 0);
}

bool valid(const tavrix_out_buffer* out) {
    return out != nullptr && out->pos <= out->size && (out->dst != nullptr || out->size == 0);
}

// Moves as much of `from` as fits into `out`; returns the count.
std::size_t give(std::span<const std::uint8_t> from, tavrix_out_buffer* out) {
    const std::size_t n = std::min(from.size(), out->size - out->pos);
    if (n > 0) std::memcpy(static_cast<std::uint8_t*>(out->dst) + out->pos, from.data(), n);
    out->pos += n;
    return n;
}

// Moves as much of `in` as fits into `room`; returns the count.
std::size_t take(tavrix_in_buffer* in, std::span<std::uint8_t> room) {
    const std::size_t n = std::min(room.size(), in->size - in->pos);
    if (n > 0) std::memcpy(room.data(), static_cast<const std::uint8_t*>(in->src) + in->pos, n);
    in->pos += n;
    return n;
}

// The push loop of the encoder: output first, then work, then input.
tavrix_status encode_step(StreamEncoder& m, tavrix_in_buffer* in, tavrix_out_buffer* out, bool finish) {
    for (;;) {
        for (auto piece = m.output(); !piece.empty(); piece = m.output()) {
            const std::size_t n = give(piece, out);
            if (n == 0) return TAVRIX_OK;  // out is full
            m.consume(n);
        }
        if (m.done()) return in->pos < in->size ? TAVRIX_ERROR_BAD_ARGUMENT : TAVRIX_STREAM_END;
        if (m.advance()) continue;
        if (in->pos < in->size) {
            // Once the end was announced, the input was complete.
            if (m.finishing()) return TAVRIX_ERROR_BAD_ARGUMENT;
            m.commit(take(in, m.input_room()));
            continue;
        }
        if (!finish) return TAVRIX_OK;
        m.finish();
    }
}

// The push loop of the decoder.
tavrix_status decode_step(tavrix_decoder& d, tavrix_in_buffer* in, tavrix_out_buffer* out, bool finish) {
    StreamDecoder& m = d.machine;
    for (;;) {
        if (m.output_ready()) {
            const auto piece = m.output();
            const std::size_t n = give(piece, out);
            d.bytes_out += n;
            if (n == 0 && !piece.empty()) return TAVRIX_OK;  // out is full
            m.consume(n);
            continue;
        }
        if (m.error() != StreamError::None) return d.error = status_of(m.error());
        if (m.done()) {
            if (in->pos < in->size) d.trailing = true;
            return TAVRIX_STREAM_END;
        }
        if (in->pos < in->size) {
            m.commit(take(in, m.input_room()));
            continue;
        }
        if (finish) return d.error = TAVRIX_ERROR_UNEXPECTED_END;
        return TAVRIX_OK;
    }
}

// The caller's read function as the codec's source. compress reads straight into the window;
// decompress asks for exact field sizes, which come out of a buffer of READ_AHEAD bytes so that
// a read function without a buffer of its own is not called for every 4-byte length field.
class CallbackSource final : public lumo::ByteSource {
public:
    static constexpr std::size_t READ_AHEAD = 64 * 1024;

    CallbackSource(tavrix_read_fn fn, void* user) : fn_(fn), user_(user) {}

    lumo::IoResult<std::size_t> read(std::span<std::uint8_t> buf) override {
        if (begin_ < buffer_.size()) return take(buf);
        return raw_read(buf);
    }

    lumo::IoResult<void> read_exact(std::span<std::uint8_t> buf) override {
        std::size_t done = take(buf);
        while (done < buf.size()) {
            const std::span<std::uint8_t> rest = buf.subspan(done);
            if (rest.size() >= READ_AHEAD) {
                auto r = raw_read(rest);
                if (!r) return lumo::unexpected(std::move(r.error()));
                if (r.value() == 0) return end_of_data();
                done += r.value();
                continue;
            }
            buffer_.resize(READ_AHEAD);
            auto r = raw_read(buffer_);
            buffer_.resize(r ? r.value() : 0);
            begin_ = 0;
            if (!r) return lumo::unexpected(std::move(r.error()));
            if (r.value() == 0) return end_of_data();
            done += take(rest);
        }
        return {};
    }

    bool failed() const { return failed_; }
    std::uint64_t bytes() const { return bytes_; }  // every byte the read function gave
    // The bytes handed on to the codec: those given less those still in the read-ahead.
    std::uint64_t taken() const { return bytes_ - (buffer_.size() - begin_); }
    bool read_ahead() const { return begin_ < buffer_.size(); }

private:
    std::size_t take(std::span<std::uint8_t> buf) {
        const std::size_t n = std::min(buf.size(), buffer_.size() - begin_);
        if (n > 0) std::memcpy(buf.data(), buffer_.data() + begin_, n);
        begin_ += n;
        return n;
    }

    // A read of 0 ends the input for good: the read function is not called again. The codec's
    // compress reads once more after a partial window, and bytes that came then would be coded
    // as a window after a slide that a decoder, sliding only after full windows, never makes:
    // a stream that does not decode.
    lumo::IoResult<std::size_t> raw_read(std::span<std::uint8_t> buf) {
        if (ended_) return std::size_t{0};
        const std::ptrdiff_t got = fn_(user_, buf.data(), buf.size());
        if (got < 0 || static_cast<std::size_t>(got) > buf.size()) {
            failed_ = true;
            return lumo::unexpected(lumo::IoError(lumo::IoErrorKind::Other, "read failed"));
        }
        if (got == 0 && !buf.empty()) ended_ = true;
        bytes_ += static_cast<std::size_t>(got);
        return static_cast<std::size_t>(got);
    }

    static lumo::IoResult<void> end_of_data() {
        return lumo::unexpected(lumo::IoError(lumo::IoErrorKind::UnexpectedEof, "failed to fill whole buffer"));
    }

    tavrix_read_fn fn_;
    void* user_;
    std::vector<std::uint8_t> buffer_;
    std::size_t begin_ = 0;
    bool failed_ = false;
    bool ended_ = false;  // the read function returned 0
    std::uint64_t bytes_ = 0;
};

class CallbackSink final : public lumo::ByteSink {
public:
    CallbackSink(tavrix_write_fn fn, void* user) : fn_(fn), user_(user) {}

    lumo::IoResult<void> write_all(std::span<const std::uint8_t> data) override {
        if (data.empty()) return {};
        if (fn_(user_, data.data(), data.size()) != 0) {
            failed_ = true;
            return lumo::unexpected(lumo::IoError(lumo::IoErrorKind::Other, "write failed"));
        }
        bytes_ += data.size();
        return {};
    }

    bool failed() const { return failed_; }
    std::uint64_t bytes() const { return bytes_; }

private:
    tavrix_write_fn fn_;
    void* user_;
    bool failed_ = false;
    std::uint64_t bytes_ = 0;
};

tavrix_status status_of(const lumo::IoError& error, const CallbackSource& source, const CallbackSink& sink) {
    if (source.failed()) return TAVRIX_ERROR_READ;
    if (sink.failed()) return TAVRIX_ERROR_WRITE;
    switch (error.kind()) {
        case lumo::IoErrorKind::UnexpectedEof: return TAVRIX_ERROR_UNEXPECTED_END;
        case lumo::IoErrorKind::OutputLimit: return TAVRIX_ERROR_OUTPUT_LIMIT;
        case lumo::IoErrorKind::InvalidData:
            return error.message() && *error.message() == lumo::INVALID_HEADER_TEXT ? TAVRIX_ERROR_INVALID_HEADER
                                                                                    : TAVRIX_ERROR_INVALID_DATA;
        default: return TAVRIX_ERROR_INVALID_DATA;
    }
}

void fill_stats(tavrix_stats* stats, std::uint64_t in, std::uint64_t out, bool trailing) {
    if (stats == nullptr) return;
    stats->bytes_in = in;
    stats->bytes_out = out;
    stats->trailing_data = trailing ? 1 : 0;
}

// Runs `body`, turning a failed allocation (the only exception the codec throws) into its
// status. A callback that throws is outside the contract; it is reported the same way rather
// than let out through a C interface.
template <class Body>
tavrix_status guarded(Body&& body) noexcept {
    try {
        return body();
    } catch (...) {
        return TAVRIX_ERROR_OUT_OF_MEMORY;
    }
}

// The worst-case cost of one input byte in bits: a literal is one code; a predicted pair one
// code for two bytes; a match of at least MIN_MATCH bytes a code, the offset slot's extra bits
// and at most one more code for the length value.
constexpr std::size_t WORST_BITS_PER_BYTE = std::max(
    {std::size_t{lumo::huffman::MAX_CODE_BITS},
     (2 * std::size_t{lumo::huffman::MAX_CODE_BITS} + (lumo::lz::NUM_OFFSET_SLOTS - 1) / 2 + lumo::lz::MIN_MATCH - 1) /
         lumo::lz::MIN_MATCH});
static_assert(WORST_BITS_PER_BYTE == 15);

constexpr std::size_t BYTES_PER_BLOCK_RECORD = lumo::LENGTH_FIELD_BYTES + lumo::lz::BLOCK_HEADER_BYTES +
                                               lumo::lz::RANK_TABLE_BYTES + lumo::lz::LENGTH_TABLE_BYTES +
                                               1;  // the bit stream's closing byte

bool add(std::size_t& total, std::size_t more) {
    if (more > std::numeric_limits<std::size_t>::max() - total) return false;
    total += more;
    return true;
}

}  // namespace

extern "C" {

const char* tavrix_status_text(int status) {
    switch (status) {
        case TAVRIX_OK: return "success";
        case TAVRIX_STREAM_END: return "end of stream";
        case TAVRIX_ERROR_INVALID_DATA: return lumo::describe(lumo::IoErrorKind::InvalidData);
        case TAVRIX_ERROR_INVALID_HEADER: return lumo::INVALID_HEADER_TEXT;
        case TAVRIX_ERROR_UNEXPECTED_END: return "failed to fill whole buffer";
        case TAVRIX_ERROR_READ: return "the read function failed";
        case TAVRIX_ERROR_WRITE: return "the write function failed";
        case TAVRIX_ERROR_OUT_OF_MEMORY: return "out of memory";
        case TAVRIX_ERROR_BAD_ARGUMENT: return "invalid argument";
        case TAVRIX_ERROR_OUTPUT_LIMIT: return lumo::describe(lumo::IoErrorKind::OutputLimit);
        default: return "unknown status";
    }
}

unsigned tavrix_version_number(void) { return TAVRIX_VERSION_NUMBER; }

const char* tavrix_version_string(void) { return TAVRIX_VERSION_STRING; }

tavrix_status tavrix_encoder_create(tavrix_encoder** encoder, int threads) {
    if (encoder == nullptr) return TAVRIX_ERROR_BAD_ARGUMENT;
    *encoder = nullptr;
    const auto mode = threads_of(threads);
    if (!mode) return TAVRIX_ERROR_BAD_ARGUMENT;
    return guarded([&] {
        *encoder = new tavrix_encoder(lumo::lz::DEFAULT_LZ_CONFIG, *mode);
        return TAVRIX_OK;
    });
}

void tavrix_encoder_free(tavrix_encoder* encoder) { delete encoder; }

tavrix_status tavrix_encode(tavrix_encoder* encoder, tavrix_in_buffer* in, tavrix_out_buffer* out, int finish) {
    if (encoder == nullptr || !valid(in) || !valid(out)) return TAVRIX_ERROR_BAD_ARGUMENT;
    if (encoder->error != TAVRIX_OK) return encoder->error;
    const tavrix_status s = guarded([&] { return encode_step(encoder->machine, in, out, finish != 0); });
    if (s == TAVRIX_ERROR_OUT_OF_MEMORY) encoder->error = s;  // the machine is in no shape to go on
    return s;
}

void tavrix_encoder_stats(const tavrix_encoder* encoder, tavrix_stats* stats) {
    if (encoder == nullptr) return fill_stats(stats, 0, 0, false);
    fill_stats(stats, encoder->machine.bytes_in(), encoder->machine.bytes_out(), false);
}

tavrix_status tavrix_decoder_create(tavrix_decoder** decoder, uint64_t max_output) {
    if (decoder == nullptr) return TAVRIX_ERROR_BAD_ARGUMENT;
    *decoder = nullptr;
    return guarded([&] {
        *decoder = new tavrix_decoder(max_output);
        return TAVRIX_OK;
    });
}

void tavrix_decoder_free(tavrix_decoder* decoder) { delete decoder; }

tavrix_status tavrix_decode(tavrix_decoder* decoder, tavrix_in_buffer* in, tavrix_out_buffer* out, int finish) {
    if (decoder == nullptr || !valid(in) || !valid(out)) return TAVRIX_ERROR_BAD_ARGUMENT;
    if (decoder->error != TAVRIX_OK) return decoder->error;
    const tavrix_status s = guarded([&] { return decode_step(*decoder, in, out, finish != 0); });
    if (s == TAVRIX_ERROR_OUT_OF_MEMORY) decoder->error = s;
    return s;
}

void tavrix_decoder_stats(const tavrix_decoder* decoder, tavrix_stats* stats) {
    if (decoder == nullptr) return fill_stats(stats, 0, 0, false);
    fill_stats(stats, decoder->machine.bytes_in(), decoder->bytes_out, decoder->trailing);
}

tavrix_status tavrix_compress_stream(tavrix_read_fn read, void* read_user, tavrix_write_fn write, void* write_user,
                                     int threads, tavrix_stats* stats) {
    fill_stats(stats, 0, 0, false);
    const auto mode = threads_of(threads);
    if (read == nullptr || write == nullptr || !mode) return TAVRIX_ERROR_BAD_ARGUMENT;
    CallbackSource source(read, read_user);
    CallbackSink sink(write, write_user);
    const tavrix_status s = guarded([&] {
        const auto r = lumo::compress(source, sink, lumo::lz::DEFAULT_LZ_CONFIG, *mode);
        return r ? TAVRIX_OK : status_of(r.error(), source, sink);
    });
    fill_stats(stats, source.bytes(), sink.bytes(), false);
    return s;
}

tavrix_status tavrix_decompress_stream(tavrix_read_fn read, void* read_user, tavrix_write_fn write,
                                       void* write_user, uint64_t max_output, tavrix_stats* stats) {
    fill_stats(stats, 0, 0, false);
    if (read == nullptr || write == nullptr) return TAVRIX_ERROR_BAD_ARGUMENT;
    CallbackSource source(read, read_user);
    CallbackSink sink(write, write_user);
    const tavrix_status s = guarded([&] {
        const auto r = lumo::decompress(source, sink, max_output);
        return r ? TAVRIX_OK : status_of(r.error(), source, sink);
    });
    // Not read beyond: what the read-ahead met after the terminator. A source that has
    // nothing more yet (a pipe kept open) is not waited for to look further.
    fill_stats(stats, source.taken(), sink.bytes(), s == TAVRIX_OK && source.read_ahead());
    return s;
}

size_t tavrix_compress_bound(size_t size) {
    const std::size_t blocks = size / lumo::lz::MAX_BLOCK_ITEMS + (size % lumo::lz::MAX_BLOCK_ITEMS != 0);
    std::size_t total = lumo::STREAM_HEADER_BYTES + lumo::LENGTH_FIELD_BYTES;
    if (size > 0) total += lumo::lz::SYMBOL_ORDER_BYTES;
    // floor(size * 15 / 8) without overflowing on the way.
    if (size / 8 > std::numeric_limits<std::size_t>::max() / WORST_BITS_PER_BYTE) return 0;
    if (!add(total, size / 8 * WORST_BITS_PER_BYTE) || !add(total, size % 8 * WORST_BITS_PER_BYTE / 8)) return 0;
    if (blocks > std::numeric_limits<std::size_t>::max() / BYTES_PER_BLOCK_RECORD) return 0;
    if (!add(total, blocks * BYTES_PER_BLOCK_RECORD)) return 0;
    return total;
}

tavrix_status tavrix_compress(const void* src, size_t src_size, void* dst, size_t dst_capacity, size_t* dst_size) {
    if (dst_size != nullptr) *dst_size = 0;
    tavrix_in_buffer in{src, src_size, 0};
    tavrix_out_buffer out{dst, dst_capacity, 0};
    if (dst_size == nullptr || !valid(&in) || !valid(&out)) return TAVRIX_ERROR_BAD_ARGUMENT;
    return guarded([&] {
        StreamEncoder m(lumo::lz::DEFAULT_LZ_CONFIG, EncoderThreads::Auto);
        const tavrix_status s = encode_step(m, &in, &out, true);
        *dst_size = out.pos;
        return s == TAVRIX_STREAM_END ? TAVRIX_OK : s == TAVRIX_OK ? TAVRIX_ERROR_OUTPUT_LIMIT : s;
    });
}

tavrix_status tavrix_decompress(const void* src, size_t src_size, void* dst, size_t dst_capacity, size_t* dst_size) {
    if (dst_size != nullptr) *dst_size = 0;
    tavrix_in_buffer in{src, src_size, 0};
    tavrix_out_buffer out{dst, dst_capacity, 0};
    if (dst_size == nullptr || !valid(&in) || !valid(&out)) return TAVRIX_ERROR_BAD_ARGUMENT;
    return guarded([&] {
        tavrix_decoder d(dst_capacity);
        const tavrix_status s = decode_step(d, &in, &out, true);
        *dst_size = out.pos;
        return s == TAVRIX_STREAM_END ? TAVRIX_OK : s;
    });
}

}  // extern "C"
