// The library's C interface (include/tavrix/tavrix.h) over the stream container: the push
// functions drive the encoder and decoder state machines directly, and the one-shot functions
// are the push loop over two buffers; the pull functions are in c_api_pull.cpp. No exception
// leaves these files.
#include "tavrix/tavrix.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "lumo/huffman/huffman.h"
#include "lumo/lumo/c_api_support.h"
#include "lumo/lumo/errors.h"
#include "lumo/lumo/stream_decoder.h"
#include "lumo/lumo/stream_encoder.h"
#include "lumo/lumo/stream_format.h"
#include "lumo/lz/lz_config.h"
#include "lumo/lz/lz_format.h"

struct tavrix_encoder {
    lumo::StreamEncoder machine;
    tavrix_status error = TAVRIX_OK;  // once set, every later call returns it
    // Once a call has set `finish`: the rest of its input that is still to be taken, which
    // every later call must pass again, at the same address, until the stream's end.
    bool finishing = false;
    const std::uint8_t* rest = nullptr;
    std::size_t rest_size = 0;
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
using lumo::c_api::fill_stats;
using lumo::c_api::guarded;
using lumo::c_api::threads_of;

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

// The first byte of `in` not yet taken (of a buffer with bytes left).
const std::uint8_t* rest_of(const tavrix_in_buffer* in) { return static_cast<const std::uint8_t*>(in->src) + in->pos; }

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

// What a push call returns when `out` is full: TAVRIX_OK when the call moved something, else
// TAVRIX_ERROR_OUTPUT_FULL, so that a loop that gives no room does not spin on TAVRIX_OK.
tavrix_status out_is_full(const tavrix_in_buffer* in, std::size_t in_pos, const tavrix_out_buffer* out,
                          std::size_t out_pos) {
    return in->pos == in_pos && out->pos == out_pos ? TAVRIX_ERROR_OUTPUT_FULL : TAVRIX_OK;
}

// The push loop of the encoder: output first, then work, then input.
tavrix_status encode_step(StreamEncoder& m, tavrix_in_buffer* in, tavrix_out_buffer* out, bool finish) {
    const std::size_t in_pos = in->pos;
    const std::size_t out_pos = out->pos;
    for (;;) {
        for (auto piece = m.output(); !piece.empty(); piece = m.output()) {
            const std::size_t n = give(piece, out);
            if (n == 0) return out_is_full(in, in_pos, out, out_pos);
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
    const std::size_t in_pos = in->pos;
    const std::size_t out_pos = out->pos;
    for (;;) {
        if (m.output_ready()) {
            const auto piece = m.output();
            const std::size_t n = give(piece, out);
            d.bytes_out += n;
            if (n == 0 && !piece.empty()) return out_is_full(in, in_pos, out, out_pos);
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

// The arguments of a one-shot call, checked before any context is made or reset.
bool valid_one_shot(const void* src, size_t src_size, void* dst, size_t dst_capacity, const size_t* dst_size) {
    const tavrix_in_buffer in{src, src_size, 0};
    const tavrix_out_buffer out{dst, dst_capacity, 0};
    return dst_size != nullptr && valid(&in) && valid(&out);
}

// The one-shot functions: the push loop over the whole input and the whole output room, on a
// fresh or reset machine.
tavrix_status compress_one_shot(StreamEncoder& m, const void* src, size_t src_size, void* dst, size_t dst_capacity,
                                size_t* dst_size) {
    tavrix_in_buffer in{src, src_size, 0};
    tavrix_out_buffer out{dst, dst_capacity, 0};
    const tavrix_status s = encode_step(m, &in, &out, true);
    *dst_size = out.pos;
    if (s == TAVRIX_OK || s == TAVRIX_ERROR_OUTPUT_FULL) return TAVRIX_ERROR_OUTPUT_LIMIT;
    return s == TAVRIX_STREAM_END ? TAVRIX_OK : s;
}

tavrix_status decompress_one_shot(tavrix_decoder& d, const void* src, size_t src_size, void* dst,
                                  size_t dst_capacity, size_t* dst_size) {
    tavrix_in_buffer in{src, src_size, 0};
    tavrix_out_buffer out{dst, dst_capacity, 0};
    const tavrix_status s = decode_step(d, &in, &out, true);
    *dst_size = out.pos;
    // The decoder's limit is the room, so a full room is that limit reached.
    if (s == TAVRIX_OK || s == TAVRIX_ERROR_OUTPUT_FULL) return TAVRIX_ERROR_OUTPUT_LIMIT;
    return s == TAVRIX_STREAM_END ? TAVRIX_OK : s;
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
        case TAVRIX_ERROR_OUTPUT_FULL: return "no room in the output buffer";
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

tavrix_status tavrix_encoder_reset(tavrix_encoder* encoder) {
    if (encoder == nullptr) return TAVRIX_ERROR_BAD_ARGUMENT;
    encoder->finishing = false;
    encoder->rest = nullptr;
    encoder->rest_size = 0;
    return encoder->error = guarded([&] {
               return encoder->machine.reset(lumo::lz::DEFAULT_LZ_CONFIG) ? TAVRIX_OK : TAVRIX_ERROR_OUT_OF_MEMORY;
           });
}

tavrix_status tavrix_encode(tavrix_encoder* encoder, tavrix_in_buffer* in, tavrix_out_buffer* out, int finish) {
    if (encoder == nullptr || !valid(in) || !valid(out)) return TAVRIX_ERROR_BAD_ARGUMENT;
    if (encoder->error != TAVRIX_OK) return encoder->error;
    if (encoder->finishing && !encoder->machine.done()) {
        // The end was announced with input that the encoder could not all take: a call that
        // drops that input, or brings other bytes, would otherwise end the stream short of it.
        if (finish == 0 || in->size - in->pos != encoder->rest_size ||
            (encoder->rest_size > 0 && rest_of(in) != encoder->rest)) {
            return encoder->error = TAVRIX_ERROR_BAD_ARGUMENT;
        }
    }
    const tavrix_status s = guarded([&] { return encode_step(encoder->machine, in, out, finish != 0); });
    if (s != TAVRIX_OK) encoder->error = s;  // the machine is in no shape to go on
    if (finish != 0) {
        encoder->finishing = true;
        encoder->rest_size = in->size - in->pos;
        encoder->rest = encoder->rest_size > 0 ? rest_of(in) : nullptr;
    }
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

tavrix_status tavrix_decoder_reset(tavrix_decoder* decoder, uint64_t max_output) {
    if (decoder == nullptr) return TAVRIX_ERROR_BAD_ARGUMENT;
    decoder->bytes_out = 0;
    decoder->trailing = false;
    return decoder->error = decoder->machine.reset(max_output) ? TAVRIX_OK : TAVRIX_ERROR_OUT_OF_MEMORY;
}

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

size_t tavrix_encode_in_size(void) { return lumo::c_api::ENCODE_IN_SIZE; }
size_t tavrix_encode_out_size(void) { return lumo::c_api::ENCODE_OUT_SIZE; }
size_t tavrix_decode_in_size(void) { return lumo::c_api::DECODE_IN_SIZE; }
size_t tavrix_decode_out_size(void) { return lumo::c_api::DECODE_OUT_SIZE; }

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
    if (!valid_one_shot(src, src_size, dst, dst_capacity, dst_size)) return TAVRIX_ERROR_BAD_ARGUMENT;
    return guarded([&] {
        StreamEncoder m(lumo::lz::DEFAULT_LZ_CONFIG, EncoderThreads::Auto);
        return compress_one_shot(m, src, src_size, dst, dst_capacity, dst_size);
    });
}

tavrix_status tavrix_compress_with(tavrix_encoder* encoder, const void* src, size_t src_size, void* dst,
                                   size_t dst_capacity, size_t* dst_size) {
    if (dst_size != nullptr) *dst_size = 0;
    if (encoder == nullptr || !valid_one_shot(src, src_size, dst, dst_capacity, dst_size)) return TAVRIX_ERROR_BAD_ARGUMENT;
    if (const tavrix_status s = tavrix_encoder_reset(encoder); s != TAVRIX_OK) return s;
    const tavrix_status s =
        guarded([&] { return compress_one_shot(encoder->machine, src, src_size, dst, dst_capacity, dst_size); });
    // A failed call leaves part of src untaken and no finish record: push calls that went on
    // from here could end a valid stream short of src. The failure stays until a reset (the
    // next tavrix_compress_with resets first).
    if (s != TAVRIX_OK) encoder->error = s;
    return s;
}

tavrix_status tavrix_decompress(const void* src, size_t src_size, void* dst, size_t dst_capacity, size_t* dst_size) {
    if (dst_size != nullptr) *dst_size = 0;
    if (!valid_one_shot(src, src_size, dst, dst_capacity, dst_size)) return TAVRIX_ERROR_BAD_ARGUMENT;
    return guarded([&] {
        tavrix_decoder d(dst_capacity);
        return decompress_one_shot(d, src, src_size, dst, dst_capacity, dst_size);
    });
}

tavrix_status tavrix_decompress_with(tavrix_decoder* decoder, const void* src, size_t src_size, void* dst,
                                     size_t dst_capacity, size_t* dst_size) {
    if (dst_size != nullptr) *dst_size = 0;
    if (decoder == nullptr || !valid_one_shot(src, src_size, dst, dst_capacity, dst_size)) return TAVRIX_ERROR_BAD_ARGUMENT;
    if (const tavrix_status s = tavrix_decoder_reset(decoder, dst_capacity); s != TAVRIX_OK) return s;
    return guarded([&] { return decompress_one_shot(*decoder, src, src_size, dst, dst_capacity, dst_size); });
}

}  // extern "C"
