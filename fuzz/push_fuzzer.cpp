// Fuzz harness: the push interface (tavrix_encode, tavrix_decode) against the one-shot one, on
// the public header alone, all of it on contexts kept from input to input and reset.
//
// From the input it takes a stream and a cutting schedule, decodes the stream with the push
// decoder in pieces cut by the schedule and again with tavrix_decompress_with (the one-shot
// call on a kept decoder), and requires the
// same bytes out and the same status. When the stream is the one-shot compression of part of
// the input, it also compresses that part with the push encoder under the schedule and
// requires the one-shot stream byte for byte.
//
// Input layout (missing bytes read as 0):
//   0     flags: bits 0-1 the stream (see StreamKind), bit 2 finish given apart (the last piece
//         without finish, then an empty call with it), bit 3 the push encoder on two threads,
//         bit 4 a small output limit (byte 2 * 97) instead of OUTPUT_CAP
//   1     schedule length: 1 + value % 32 steps
//   2     output limit, with flag bit 4
//   3..4  damage position, little-endian, as a fraction of the stream's length (65536ths)
//   5     damage: xor that byte with this value, or cut the stream there when 0
//   6..   the schedule steps, then the payload
// Each step byte gives an input piece size (low nibble) and an output room (high nibble),
// both from PIECE_SIZES; the steps repeat as long as the run needs them.
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <memory>
#include <span>
#include <vector>

#include "tavrix/tavrix.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr std::size_t HEADER_BYTES = 6;
constexpr std::size_t MAX_STEPS = 32;

// The decoders' output cap unless the input asks for a small one: far above what a valid
// stream of a fuzz input decodes to, and it bounds the work of a damaged one that expands.
constexpr std::uint64_t OUTPUT_CAP = 256 * 1024;
constexpr std::size_t SMALL_LIMIT_UNIT = 97;

// Piece sizes, by nibble: single bytes above all (every field boundary falls inside some
// piece), small odd sizes, a few large ones, and the largest, which is "all the rest".
constexpr std::size_t WHOLE = 1u << 20;
constexpr std::array<std::size_t, 16> PIECE_SIZES = {1, 1, 1, 2, 3, 4, 5, 7, 8, 13, 64, 255, 256, 4096, 65536, WHOLE};

// Every item writes at least one byte, so a damaged item count decodes zero bits until the
// window is full: up to 2^24 items, seconds under AddressSanitizer. That is legal, but the
// fuzzer would spend its time there (the decompress harness and tests/damage cover it), so the
// harness lowers the item counts of a raw or damaged stream to this many items in all.
constexpr std::uint32_t ITEM_BUDGET = 1u << 17;

enum class StreamKind {
    Raw,       // the payload itself, as a possibly damaged stream
    Valid,     // the one-shot compression of the payload
    Damaged,   // that, with one byte changed or cut at the damage position
    Trailing,  // that, with bytes after the terminator
};

[[noreturn]] void fail(const char* what) {
    std::cerr << "push harness: " << what << "\n";
    std::abort();
}

// The harness's contexts: one of each kind for the whole process, reset for every use, as a
// program that codes many streams would keep them. Creating them anew (tens of MB each) was
// most of a run's cost under AddressSanitizer; a reset gives back only what the last stream
// touched, and that it leaves nothing behind is checked on the way, since the one-shot calls
// run on other contexts than the push calls, each with its own history of inputs.
template <class Context, void (*Free)(Context*)>
struct Kept {
    Context* context = nullptr;
    ~Kept() { Free(context); }
};

tavrix_decoder* kept_decoder(int which, std::uint64_t max_output) {
    static Kept<tavrix_decoder, tavrix_decoder_free> kept[2];
    tavrix_decoder*& d = kept[which].context;
    if (d == nullptr && (tavrix_decoder_create(&d, max_output) != TAVRIX_OK || d == nullptr)) {
        fail("tavrix_decoder_create failed");
    }
    if (tavrix_decoder_reset(d, max_output) != TAVRIX_OK) fail("tavrix_decoder_reset failed");
    return d;
}

tavrix_encoder* kept_encoder(int threads) {
    static Kept<tavrix_encoder, tavrix_encoder_free> kept[3];  // by threads setting
    tavrix_encoder*& e = kept[threads].context;
    if (e == nullptr && (tavrix_encoder_create(&e, threads) != TAVRIX_OK || e == nullptr)) {
        fail("tavrix_encoder_create failed");
    }
    if (tavrix_encoder_reset(e) != TAVRIX_OK) fail("tavrix_encoder_reset failed");
    return e;
}

// The push decoder and encoder of a stream.
tavrix_decoder* decoder_for_stream(std::uint64_t max_output) { return kept_decoder(0, max_output); }
tavrix_encoder* encoder_for_stream(int threads) { return kept_encoder(threads); }

// Input pieces and output rooms handed to the library sit at the very end of a heap block, so
// that AddressSanitizer reports a read past a piece or a write past a room.
class Arena {
public:
    explicit Arena(std::size_t size) : bytes_(size) {}
    std::uint8_t* tail(std::size_t n) { return bytes_.data() + bytes_.size() - n; }

private:
    Bytes bytes_;
};

Arena& input_arena() {
    static Arena arena(WHOLE);
    return arena;
}

Arena& output_arena() {
    static Arena arena(WHOLE);
    return arena;
}

class Schedule {
public:
    explicit Schedule(std::span<const std::uint8_t> steps) : steps_(steps) {
        if (steps_.empty()) steps_ = DEFAULT_STEP;
    }
    std::size_t input_piece() { return PIECE_SIZES[steps_[in_++ % steps_.size()] & 0x0F]; }
    std::size_t output_room() { return PIECE_SIZES[steps_[out_++ % steps_.size()] >> 4]; }

private:
    static constexpr std::array<std::uint8_t, 1> DEFAULT_STEP = {0x00};
    std::span<const std::uint8_t> steps_;
    std::size_t in_ = 0;
    std::size_t out_ = 0;
};

struct Options {
    StreamKind kind;
    bool finish_apart;
    int threads;
    std::uint64_t limit;
};

struct Decoded {
    tavrix_status status;  // TAVRIX_OK for a whole stream, as tavrix_decompress_with reports it
    Bytes out;
};

// Hands `data` to the library in the schedule's pieces: next() gives the current piece,
// refilled from the data once the library has taken all of it.
class Feeder {
public:
    Feeder(std::span<const std::uint8_t> data, Schedule& schedule, bool finish_apart)
        : data_(data), schedule_(schedule), finish_apart_(finish_apart) {}

    tavrix_in_buffer& piece() {
        if (in_.pos == in_.size && !last_) {
            fed_ += in_.size;
            const std::size_t n = std::min(schedule_.input_piece(), data_.size() - fed_);
            std::uint8_t* const at = input_arena().tail(n);
            if (n > 0) std::memcpy(at, data_.data() + fed_, n);
            in_ = {at, n, 0};
            last_ = fed_ + n == data_.size();
        }
        return in_;
    }
    // Set on the last piece; given apart, only once that piece is all taken.
    bool finish() const { return last_ && (!finish_apart_ || in_.pos == in_.size); }
    std::size_t position() const { return fed_ + in_.pos; }

private:
    std::span<const std::uint8_t> data_;
    Schedule& schedule_;
    bool finish_apart_;
    tavrix_in_buffer in_{nullptr, 0, 0};
    std::size_t fed_ = 0;
    bool last_ = false;
};

// Walks the block records as docs/format.md lays them out (a 12-byte header, then records of a
// little-endian u32 length and that many block bytes, up to a length of 0) and lowers the item
// counts to ITEM_BUDGET in all. A block's item count is the big-endian u32 after its 4-byte end
// position, which in the first block follows the 766-byte initial symbol order.
void cap_item_counts(Bytes& stream) {
    constexpr std::size_t STREAM_HEADER = 12;
    constexpr std::size_t LENGTH_FIELD = 4;
    constexpr std::size_t SYMBOL_ORDER = 766;
    constexpr std::size_t COUNT_OFFSET = 4;
    std::uint32_t left = ITEM_BUDGET;
    std::size_t at = STREAM_HEADER;
    for (bool first = true; at + LENGTH_FIELD <= stream.size(); first = false) {
        const std::size_t length = stream[at] | stream[at + 1] << 8 | stream[at + 2] << 16 |
                                   static_cast<std::size_t>(stream[at + 3]) << 24;
        if (length == 0) return;
        at += LENGTH_FIELD;
        const std::size_t count_at = at + (first ? SYMBOL_ORDER : 0) + COUNT_OFFSET;
        if (count_at + 4 <= std::min(at + length, stream.size())) {
            std::uint8_t* const field = stream.data() + count_at;
            std::uint32_t count = 0;
            for (int i = 0; i < 4; ++i) count = count << 8 | field[i];
            count = std::min(count, left);
            for (int i = 0; i < 4; ++i) field[i] = static_cast<std::uint8_t>(count >> (24 - 8 * i));
            left -= count;
        }
        at += length;
    }
}

Decoded decode_push(std::span<const std::uint8_t> stream, Schedule& schedule, const Options& options) {
    tavrix_decoder* const decoder = decoder_for_stream(options.limit);
    Feeder feeder(stream, schedule, options.finish_apart);
    Decoded result{TAVRIX_OK, {}};
    for (std::size_t calls = 0;; ++calls) {
        tavrix_in_buffer& in = feeder.piece();
        const bool finish = feeder.finish();
        const std::size_t room = schedule.output_room();
        tavrix_out_buffer out{output_arena().tail(room), room, 0};
        const std::size_t before = in.pos;
        const tavrix_status status = tavrix_decode(decoder, &in, &out, finish);
        if (in.pos < before || in.pos > in.size || out.pos > out.size) fail("the push decoder moved a buffer wrongly");
        const auto* dst = static_cast<const std::uint8_t*>(out.dst);
        result.out.insert(result.out.end(), dst, dst + out.pos);
        tavrix_stats stats{};
        tavrix_decoder_stats(decoder, &stats);
        if (stats.bytes_out != result.out.size()) fail("the push decoder counts other bytes out than it gave");
        if (status == TAVRIX_STREAM_END) {
            if (stats.bytes_in != feeder.position()) fail("bytes_in is not where the decoder stopped reading");
            if ((stats.trailing_data != 0) != (in.pos < in.size)) fail("trailing_data disagrees with what was left");
            result.status = TAVRIX_OK;
            return result;
        }
        if (status != TAVRIX_OK) {
            if (status > 0 || status == TAVRIX_ERROR_BAD_ARGUMENT) fail("the push decoder returned an unexpected status");
            // Errors are final.
            tavrix_in_buffer again = in;
            tavrix_out_buffer more{output_arena().tail(1), 1, 0};
            if (tavrix_decode(decoder, &again, &more, 1) != status || more.pos != 0) {
                fail("the push decoder did not keep its error");
            }
            result.status = status;
            return result;
        }
        // TAVRIX_OK: it needs more input or more room, so with input left or the end announced
        // the call must have moved something.
        if (in.pos == before && out.pos == 0 && (in.pos < in.size || finish)) fail("a push decode call made no progress");
        if (calls > 2 * (stream.size() + result.out.size()) + 64) fail("the push decoder keeps asking for calls");
    }
}

Decoded decode_one_shot(std::span<const std::uint8_t> stream, std::uint64_t limit) {
    Bytes dst(static_cast<std::size_t>(limit));  // exact size: no write may pass it
    std::size_t size = 0;
    tavrix_decoder* const decoder = kept_decoder(1, TAVRIX_NO_LIMIT);  // the call resets it again
    const tavrix_status status = tavrix_decompress_with(decoder, stream.data(), stream.size(), dst.data(), dst.size(), &size);
    if (size > dst.size()) fail("tavrix_decompress_with reports more bytes than its room");
    dst.resize(size);
    return {status, std::move(dst)};
}

Bytes compress_one_shot(std::span<const std::uint8_t> input) {
    Bytes dst(tavrix_compress_bound(input.size()));
    std::size_t size = 0;
    tavrix_encoder* const encoder = kept_encoder(TAVRIX_THREADS_AUTO);  // the call resets it again
    if (tavrix_compress_with(encoder, input.data(), input.size(), dst.data(), dst.size(), &size) != TAVRIX_OK) {
        fail("tavrix_compress_with failed within its bound");
    }
    dst.resize(size);
    return dst;
}

Bytes compress_push(std::span<const std::uint8_t> input, Schedule& schedule, const Options& options) {
    tavrix_encoder* const encoder = encoder_for_stream(options.threads);
    Feeder feeder(input, schedule, options.finish_apart);
    Bytes stream;
    const std::size_t max_calls = 2 * (input.size() + tavrix_compress_bound(input.size())) + 64;
    for (std::size_t calls = 0;; ++calls) {
        tavrix_in_buffer& in = feeder.piece();
        const bool finish = feeder.finish();
        const std::size_t room = schedule.output_room();
        tavrix_out_buffer out{output_arena().tail(room), room, 0};
        const tavrix_status status = tavrix_encode(encoder, &in, &out, finish);
        if (in.pos > in.size || out.pos > out.size) fail("the push encoder moved a buffer wrongly");
        const auto* dst = static_cast<const std::uint8_t*>(out.dst);
        stream.insert(stream.end(), dst, dst + out.pos);
        if (status == TAVRIX_STREAM_END) {
            if (in.pos != in.size) fail("the push encoder ended with input left");
            tavrix_stats stats{};
            tavrix_encoder_stats(encoder, &stats);
            if (stats.bytes_in != input.size() || stats.bytes_out != stream.size()) fail("the push encoder counts wrongly");
            // An encoder serves one stream.
            const std::uint8_t extra = 0;
            tavrix_in_buffer more{&extra, 1, 0};
            tavrix_out_buffer none{output_arena().tail(1), 1, 0};
            if (tavrix_encode(encoder, &more, &none, 1) != TAVRIX_ERROR_BAD_ARGUMENT) {
                fail("the push encoder took input after its stream ended");
            }
            return stream;
        }
        if (status != TAVRIX_OK) fail("the push encoder failed");
        // Without finish it stops once the input is taken or the room is full; with it, only
        // when the room is full.
        if (out.pos < out.size && (finish || in.pos < in.size)) fail("the push encoder stopped early");
        if (calls > max_calls) fail("the push encoder keeps asking for calls");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::array<std::uint8_t, HEADER_BYTES> header{};
    std::memcpy(header.data(), data, std::min(size, HEADER_BYTES));
    const std::span<const std::uint8_t> rest =
        std::span<const std::uint8_t>(data, size).subspan(std::min(size, HEADER_BYTES));
    const std::size_t steps = std::min<std::size_t>(1 + header[1] % MAX_STEPS, rest.size());
    const std::span<const std::uint8_t> schedule_bytes = rest.first(steps);
    const Bytes payload(rest.begin() + static_cast<std::ptrdiff_t>(steps), rest.end());  // exact size

    const Options options{
        static_cast<StreamKind>(header[0] & 3),
        (header[0] & 4) != 0,
        (header[0] & 8) != 0 ? TAVRIX_THREADS_TWO : TAVRIX_THREADS_ONE,
        (header[0] & 16) != 0 ? header[2] * SMALL_LIMIT_UNIT : OUTPUT_CAP,
    };

    Bytes stream;
    if (options.kind == StreamKind::Raw) {
        stream = payload;
        cap_item_counts(stream);
    } else {
        stream = compress_one_shot(payload);
        Schedule schedule(schedule_bytes);
        if (compress_push(payload, schedule, options) != stream) {
            fail("the push encoder wrote other bytes than tavrix_compress_with");
        }
        if (options.kind == StreamKind::Damaged) {
            const std::size_t at = (header[3] | header[4] << 8) * stream.size() >> 16;
            if (header[5] != 0) {
                stream[at] = static_cast<std::uint8_t>(stream[at] ^ header[5]);
            } else {
                stream.resize(at);
            }
            cap_item_counts(stream);
        } else if (options.kind == StreamKind::Trailing) {
            stream.insert(stream.end(), header.begin(), header.begin() + 1 + header[5] % HEADER_BYTES);
        }
    }
    const Bytes exact(stream.begin(), stream.end());  // exact size, for the one-shot decoder's reads

    Schedule schedule(schedule_bytes);
    const Decoded push = decode_push(exact, schedule, options);
    const Decoded one_shot = decode_one_shot(exact, options.limit);
    if (push.status != one_shot.status) fail("the push and one-shot decoders end differently");
    if (push.out != one_shot.out) fail("the push and one-shot decoders give different bytes");

    if (options.kind == StreamKind::Valid || options.kind == StreamKind::Trailing) {
        const std::size_t expected = std::min<std::size_t>(payload.size(), options.limit);
        const tavrix_status status = payload.size() > options.limit ? TAVRIX_ERROR_OUTPUT_LIMIT : TAVRIX_OK;
        if (push.status != status) fail("a valid stream did not decode as expected");
        if (!std::equal(push.out.begin(), push.out.end(), payload.begin(), payload.begin() + expected) ||
            push.out.size() != expected) {
            fail("a valid stream decoded to other bytes than were compressed");
        }
    }
    return 0;
}
