// The library's C interface: every way in (one shot, push in pieces, pull through callbacks)
// writes the format's one stream and reads it back; damaged, cut and oversized streams give
// their own status codes; the push calls' end protocol and full output, the pull calls'
// progress, the counts after a reset or a failure; contexts work side by side on two threads;
// and the C++ wrapper's output cap.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <thread>

#include "support/data.h"
#include "support/files.h"
#include "support/rng.h"
#include "support/same_bytes.h"
#include "support/sha256.h"
#include "tavrix/tavrix.h"
#include "tavrix/tavrix.hpp"

namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr std::size_t WINDOW = std::size_t{1} << 24;  // the format's window size

// ---- The ways through the interface --------------------------------------------------------

struct Coded {
    Bytes bytes;
    int status = TAVRIX_OK;
};

// The size of the next piece: fixed, or random between 1 and `step` when random.
struct Pieces {
    std::size_t step;
    bool random;
    tavrix_test::Rng rng{7};
    std::size_t next() { return random ? 1 + rng.below(static_cast<std::uint32_t>(step)) : step; }
};

Coded one_shot_compress(const Bytes& in) {
    Bytes out(tavrix_compress_bound(in.size()));
    std::size_t size = 0;
    const int s = tavrix_compress(in.data(), in.size(), out.data(), out.size(), &size);
    out.resize(size);
    return {out, s};
}

Coded one_shot_decompress(const Bytes& in, std::size_t capacity) {
    Bytes out(capacity);
    std::size_t size = 0;
    const int s = tavrix_decompress(in.data(), in.size(), out.data(), out.size(), &size);
    out.resize(size);
    return {out, s};
}

// Input and output in pieces; `finish` is set with the last input piece, and calls go on with
// more output room until the stream's end or an error.
template <class Context, class Step>
Coded push(Context* ctx, Step step, const Bytes& in, Pieces in_pieces, Pieces out_pieces) {
    Coded r;
    Bytes room;
    std::size_t pos = 0;
    for (;;) {
        const std::size_t n = std::min(in_pieces.next(), in.size() - pos);
        tavrix_in_buffer ib{in.data() + pos, n, 0};
        const bool last = pos + n == in.size();
        for (;;) {
            room.resize(out_pieces.next());
            tavrix_out_buffer ob{room.data(), room.size(), 0};
            r.status = step(ctx, &ib, &ob, last ? 1 : 0);
            r.bytes.insert(r.bytes.end(), room.begin(), room.begin() + static_cast<std::ptrdiff_t>(ob.pos));
            if (r.status < 0 || r.status == TAVRIX_STREAM_END) return r;
            if (ib.pos == ib.size && ob.pos < ob.size) break;  // wants more input
        }
        pos += n;
        if (last) {
            ADD_FAILURE() << "the last piece neither ended the stream nor failed";
            return r;
        }
    }
}

Coded push_compress(const Bytes& in, Pieces in_pieces, Pieces out_pieces, int threads = TAVRIX_THREADS_AUTO) {
    tavrix_encoder* enc = nullptr;
    if (tavrix_encoder_create(&enc, threads) != TAVRIX_OK) return {{}, TAVRIX_ERROR_OUT_OF_MEMORY};
    Coded r = push(enc, tavrix_encode, in, in_pieces, out_pieces);
    if (r.status == TAVRIX_STREAM_END) r.status = TAVRIX_OK;
    tavrix_encoder_free(enc);
    return r;
}

Coded push_decompress(const Bytes& in, Pieces in_pieces, Pieces out_pieces, std::uint64_t limit = TAVRIX_NO_LIMIT) {
    tavrix_decoder* dec = nullptr;
    if (tavrix_decoder_create(&dec, limit) != TAVRIX_OK) return {{}, TAVRIX_ERROR_OUT_OF_MEMORY};
    Coded r = push(dec, tavrix_decode, in, in_pieces, out_pieces);
    if (r.status == TAVRIX_STREAM_END) r.status = TAVRIX_OK;
    tavrix_decoder_free(dec);
    return r;
}

// Callbacks over memory: reads of at most the next piece size (short reads), and a failure
// after `fail_after` bytes; writes that append, failing from the `fail_at`-th call on.
struct Reader {
    const Bytes& data;
    Pieces pieces;
    std::size_t pos = 0;
    std::size_t fail_after = SIZE_MAX;
    static ptrdiff_t read(void* user, void* buf, size_t size) {
        auto* r = static_cast<Reader*>(user);
        if (r->pos >= r->fail_after) return -1;
        const std::size_t n = std::min({size, r->pieces.next(), r->data.size() - r->pos});
        if (n > 0) std::memcpy(buf, r->data.data() + r->pos, n);
        r->pos += n;
        return static_cast<ptrdiff_t>(n);
    }
};

struct Writer {
    Bytes bytes;
    std::size_t calls = 0;
    std::size_t fail_at = SIZE_MAX;
    static int write(void* user, const void* data, size_t size) {
        auto* w = static_cast<Writer*>(user);
        if (w->calls++ >= w->fail_at) return 1;
        const auto* p = static_cast<const std::uint8_t*>(data);
        w->bytes.insert(w->bytes.end(), p, p + size);
        return 0;
    }
};

Coded pull_compress(const Bytes& in, Pieces pieces, tavrix_stats* stats = nullptr) {
    Reader reader{in, pieces};
    Writer writer;
    const int s = tavrix_compress_stream(Reader::read, &reader, Writer::write, &writer, TAVRIX_THREADS_AUTO, stats);
    return {writer.bytes, s};
}

Coded pull_decompress(const Bytes& in, Pieces pieces, std::uint64_t limit = TAVRIX_NO_LIMIT,
                      tavrix_stats* stats = nullptr) {
    Reader reader{in, pieces};
    Writer writer;
    const int s = tavrix_decompress_stream(Reader::read, &reader, Writer::write, &writer, limit, stats);
    return {writer.bytes, s};
}

struct Way {
    const char* name;
    std::function<Coded(const Bytes&)> compress;
    std::function<Coded(const Bytes&)> decompress;
};

const std::vector<Way>& ways() {
    static const std::vector<Way> all = {
        {"one shot", [](const Bytes& b) { return one_shot_compress(b); },
         [](const Bytes& b) { return one_shot_decompress(b, 2 * WINDOW + (std::size_t{1} << 20)); }},
        {"push, 1-byte pieces", [](const Bytes& b) { return push_compress(b, {1, false}, {1, false}); },
         [](const Bytes& b) { return push_decompress(b, {1, false}, {1, false}); }},
        {"push, random pieces", [](const Bytes& b) { return push_compress(b, {300000, true}, {70000, true}); },
         [](const Bytes& b) { return push_decompress(b, {70000, true}, {300000, true}); }},
        {"pull, short reads", [](const Bytes& b) { return pull_compress(b, {100000, true}); },
         [](const Bytes& b) { return pull_decompress(b, {5000, true}); }},
    };
    return all;
}

void expect_round_trip(const Way& way, const Bytes& input, const std::function<void(const Bytes&)>& check_stream) {
    SCOPED_TRACE(way.name);
    const Coded stream = way.compress(input);
    ASSERT_EQ(stream.status, TAVRIX_OK) << tavrix_status_text(stream.status);
    check_stream(stream.bytes);
    const Coded back = way.decompress(stream.bytes);
    ASSERT_EQ(back.status, TAVRIX_OK) << tavrix_status_text(back.status);
    EXPECT_TRUE(tavrix_test::same_bytes(back.bytes, input));
}

// ---- Streams -------------------------------------------------------------------------------

// Repetitive text: windows of it code quickly as long matches.
Bytes repetitive(std::size_t n) {
    const Bytes text = tavrix_test::text_like(1 << 18, 3);
    Bytes v;
    v.reserve(n);
    while (v.size() < n) v.insert(v.end(), text.begin(), text.begin() + static_cast<std::ptrdiff_t>(std::min(text.size(), n - v.size())));
    return v;
}

TEST(Api, EveryWayWritesTheInternalStreamAtTheEdgeSizes) {
    const std::size_t sizes[] = {0, 1, 2, 1000, WINDOW - 1, WINDOW, WINDOW + 1};
    for (const std::size_t size : sizes) {
        SCOPED_TRACE("size " + std::to_string(size));
        const Bytes input = repetitive(size);
        const Bytes expected = tavrix_test::compress_bytes(input);
        for (const Way& way : ways()) {
            expect_round_trip(way, input, [&](const Bytes& s) { EXPECT_TRUE(tavrix_test::same_bytes(s, expected)); });
        }
    }
}

TEST(Api, CorpusFilesGiveTheirRecordedStreamsEveryWay) {
    std::size_t row = 0;
    for (const tavrix_test::RecordedRow& recorded :
         tavrix_test::recorded_rows("corpus/EXPECTED.tsv")) {
        SCOPED_TRACE(recorded.path);
        const Bytes input = tavrix_test::read_data("corpus" / std::filesystem::path(recorded.path));
        ASSERT_EQ(input.size(), recorded.input_size);
        // Each file goes one way, in turn, which covers every way over the corpus.
        const Way& way = ways()[row++ % ways().size()];
        expect_round_trip(way, input, [&](const Bytes& s) {
            EXPECT_EQ(s.size(), recorded.stream_size);
            EXPECT_EQ(tavrix_test::sha256_hex(s), recorded.stream_sha);
        });
    }
    EXPECT_EQ(row, 40u);
}

TEST(Api, CountsAndTrailingData) {
    const Bytes input = tavrix_test::text_like(50000, 9);
    tavrix_stats stats{};
    const Coded stream = pull_compress(input, {4096, false}, &stats);
    ASSERT_EQ(stream.status, TAVRIX_OK);
    EXPECT_EQ(stats.bytes_in, input.size());
    EXPECT_EQ(stats.bytes_out, stream.bytes.size());

    // Nothing, one byte, and more than the read-ahead after the stream; read in large pieces
    // (what follows comes in with the stream's end) and in pieces of one byte (the stream's
    // last byte is the last one asked for: nothing is read once the terminator is in, so a
    // source that has nothing more yet is not waited for).
    for (const std::size_t after : {std::size_t{0}, std::size_t{1}, std::size_t{300000}}) {
        const bool trailing = after > 0;
        Bytes in = stream.bytes;
        in.resize(in.size() + after, 0x42);
        for (const std::size_t piece : {std::size_t{100000}, std::size_t{1}}) {
            SCOPED_TRACE(std::to_string(after) + " after, pieces of " + std::to_string(piece));
            Reader reader{in, {piece, false}};
            Writer writer;
            ASSERT_EQ(tavrix_decompress_stream(Reader::read, &reader, Writer::write, &writer, TAVRIX_NO_LIMIT, &stats),
                      TAVRIX_OK);
            EXPECT_TRUE(tavrix_test::same_bytes(writer.bytes, input));
            EXPECT_EQ(stats.bytes_in, stream.bytes.size()) << "the stream's bytes, not those read past it";
            EXPECT_EQ(stats.bytes_out, input.size());
            if (piece == 1) {
                EXPECT_EQ(reader.pos, stream.bytes.size());
            } else {
                EXPECT_LE(reader.pos, stream.bytes.size() + 65536) << "read ahead, never drained";
            }
            EXPECT_EQ(stats.trailing_data, trailing && piece > 1 ? 1 : 0);
        }
        // Push: the decoder stops right after the terminator and leaves what follows.
        tavrix_decoder* dec = nullptr;
        ASSERT_EQ(tavrix_decoder_create(&dec, TAVRIX_NO_LIMIT), TAVRIX_OK);
        Bytes out(input.size());
        tavrix_in_buffer ib{in.data(), in.size(), 0};
        tavrix_out_buffer ob{out.data(), out.size(), 0};
        EXPECT_EQ(tavrix_decode(dec, &ib, &ob, 1), TAVRIX_STREAM_END);
        EXPECT_EQ(ib.pos, stream.bytes.size());
        tavrix_decoder_stats(dec, &stats);
        EXPECT_EQ(stats.trailing_data, trailing ? 1 : 0);
        EXPECT_EQ(stats.bytes_out, input.size());
        tavrix_decoder_free(dec);
    }
}

// A read function that returns 0 once, between two parts of its data, and is ready to give
// the second part when asked again. The 0 ends the input: the stream is that of the first part
// alone and decodes, and the function is not asked again (data after a partial window would
// otherwise go into a window that a decoder never looks at).
TEST(Api, AReadOfZeroEndsTheInput) {
    const Bytes first = tavrix_test::text_like(3000, 10);
    const Bytes second = tavrix_test::text_like(2000, 11);
    struct Hiccup {
        const Bytes* parts[2];
        std::size_t part = 0, pos = 0, calls_after_end = 0;
        static ptrdiff_t read(void* user, void* buf, size_t size) {
            auto* h = static_cast<Hiccup*>(user);
            if (h->part > 0) ++h->calls_after_end;
            if (h->part > 1) return 0;
            const Bytes& p = *h->parts[h->part];
            const std::size_t n = std::min(size, p.size() - h->pos);
            std::memcpy(buf, p.data() + h->pos, n);
            h->pos += n;
            if (n == 0) {
                ++h->part;
                h->pos = 0;
            }
            return static_cast<ptrdiff_t>(n);
        }
    };
    Hiccup hiccup{{&first, &second}};
    Writer writer;
    tavrix_stats stats{};
    ASSERT_EQ(tavrix_compress_stream(Hiccup::read, &hiccup, Writer::write, &writer, TAVRIX_THREADS_AUTO, &stats), TAVRIX_OK);
    EXPECT_EQ(hiccup.calls_after_end, 0u);
    EXPECT_EQ(stats.bytes_in, first.size());
    EXPECT_TRUE(writer.bytes == tavrix_test::compress_bytes(first));
    const Coded back = one_shot_decompress(writer.bytes, first.size());
    EXPECT_EQ(back.status, TAVRIX_OK);
    EXPECT_TRUE(tavrix_test::same_bytes(back.bytes, first));
}

// The decoder given the first k bytes of a stream, for every k, with no `finish`, in calls with
// little output room; then the end announced by a call without input. A cut stream gives the
// blocks that are whole, then TAVRIX_ERROR_UNEXPECTED_END; the whole one ends. Later calls
// repeat the outcome, give nothing and take nothing. The encoder after its end likewise.
TEST(Api, PushCallsAtEveryCutAndAfterTheEnd) {
    const Bytes input = tavrix_test::text_like(400, 14);
    const Bytes stream = tavrix_test::compress_bytes(input);
    const Bytes trailing = {0x30, 0x31};
    Bytes room(7);
    for (std::size_t k = 0; k <= stream.size(); ++k) {
        SCOPED_TRACE("first " + std::to_string(k) + " bytes of " + std::to_string(stream.size()));
        tavrix_decoder* dec = nullptr;
        ASSERT_EQ(tavrix_decoder_create(&dec, TAVRIX_NO_LIMIT), TAVRIX_OK);
        Bytes out;
        tavrix_in_buffer ib{};
        tavrix_out_buffer ob{};
        const auto call = [&](const std::uint8_t* data, std::size_t size, int finish) {
            ib = {data, size, 0};
            ob = {room.data(), room.size(), 0};
            const int s = tavrix_decode(dec, &ib, &ob, finish);
            out.insert(out.end(), room.begin(), room.begin() + static_cast<std::ptrdiff_t>(ob.pos));
            return s;
        };
        std::size_t taken = 0;
        int s = TAVRIX_OK;
        for (;;) {
            s = call(stream.data() + taken, k - taken, 0);
            taken += ib.pos;
            if (s != TAVRIX_OK || (taken == k && ob.pos < ob.size)) break;
        }
        while (s == TAVRIX_OK) s = call(nullptr, 0, 1);
        const bool whole = k == stream.size();
        EXPECT_EQ(s, whole ? TAVRIX_STREAM_END : TAVRIX_ERROR_UNEXPECTED_END) << tavrix_status_text(s);
        EXPECT_TRUE(whole ? out == input : std::equal(out.begin(), out.end(), input.begin()));
        const std::size_t given = out.size();
        for (const int finish : {0, 1}) {
            EXPECT_EQ(call(trailing.data(), trailing.size(), finish), s);
            EXPECT_EQ(ib.pos, 0u);
        }
        EXPECT_EQ(out.size(), given);
        tavrix_stats stats{};
        tavrix_decoder_stats(dec, &stats);
        EXPECT_EQ(stats.bytes_in, k);
        EXPECT_EQ(stats.bytes_out, given);
        EXPECT_EQ(stats.trailing_data, whole ? 1 : 0);
        tavrix_decoder_free(dec);
    }

    tavrix_encoder* enc = nullptr;
    ASSERT_EQ(tavrix_encoder_create(&enc, TAVRIX_THREADS_TWO), TAVRIX_OK);
    const Coded coded = push(enc, tavrix_encode, input, {1, false}, {1, false});
    EXPECT_EQ(coded.status, TAVRIX_STREAM_END);
    EXPECT_TRUE(tavrix_test::same_bytes(coded.bytes, stream));
    for (const int finish : {1, 0}) {
        tavrix_in_buffer none{nullptr, 0, 0};
        tavrix_out_buffer ob{room.data(), room.size(), 0};
        EXPECT_EQ(tavrix_encode(enc, &none, &ob, finish), TAVRIX_STREAM_END);
        EXPECT_EQ(ob.pos, 0u);
    }
    tavrix_encoder_free(enc);
}

// ---- The compression bound ------------------------------------------------------------------

TEST(Api, CompressionBoundHoldsForHostileInputs) {
    EXPECT_EQ(tavrix_compress_bound(0), 16u);  // the empty stream: header and terminator
    EXPECT_EQ(tavrix_compress_bound(SIZE_MAX), 0u);
    const auto alternating = [](std::size_t n) {
        Bytes v(n);
        for (std::size_t i = 0; i < n; ++i) v[i] = i % 2 ? 0xAA : 0x55;
        return v;
    };
    const std::size_t sizes[] = {1, 2, 3, 100, 524288, 524289, 3 * 524288 + 5};
    for (const std::size_t n : sizes) {
        const Bytes inputs[] = {tavrix_test::random_bytes(n, n), Bytes(n, 0x61), alternating(n)};
        for (const Bytes& input : inputs) {
            SCOPED_TRACE("size " + std::to_string(n));
            const std::size_t bound = tavrix_compress_bound(n);
            Bytes out(bound);
            std::size_t size = 0;
            ASSERT_EQ(tavrix_compress(input.data(), n, out.data(), bound, &size), TAVRIX_OK);
            EXPECT_LE(size, bound);
            // One byte short of the stream is refused as such, with nothing claimed written
            // beyond the room.
            ASSERT_EQ(tavrix_compress(input.data(), n, out.data(), size - 1, &size), TAVRIX_ERROR_OUTPUT_LIMIT);
        }
    }
}

// ---- Errors ---------------------------------------------------------------------------------

TEST(Api, ErrorTextsAreTheProgramsMessages) {
    EXPECT_STREQ(tavrix_status_text(TAVRIX_ERROR_INVALID_DATA), "invalid data");
    EXPECT_STREQ(tavrix_status_text(TAVRIX_ERROR_INVALID_HEADER), "invalid utf-8 version str");
    EXPECT_STREQ(tavrix_status_text(TAVRIX_ERROR_UNEXPECTED_END), "failed to fill whole buffer");
    EXPECT_STREQ(tavrix_status_text(12345), "unknown status");
    EXPECT_EQ(tavrix_version_number(), unsigned{TAVRIX_VERSION_NUMBER});
    EXPECT_STREQ(tavrix_version_string(), TAVRIX_VERSION_STRING);
}

// Every decoding way on one damaged or cut stream: the same status, and the same readable
// beginning (what decodes before the error).
TEST(Api, DamagedAndCutStreamsGiveTheirCodes) {
    const Bytes input = tavrix_test::random_bytes(3 * 524288 + 1000, 12);  // four blocks
    const Bytes stream = tavrix_test::compress_bytes(input);
    const std::size_t first_block = 12 + 4 + (stream[12] | stream[13] << 8 | stream[14] << 16 | std::size_t{stream[15]} << 24);

    struct Case {
        const char* name;
        Bytes stream;
        int status;
    };
    std::vector<Case> cases;
    Bytes bad_header = stream;
    bad_header[0] = 0xFF;
    cases.push_back({"header not UTF-8", bad_header, TAVRIX_ERROR_INVALID_HEADER});
    Bytes huge_length = stream;
    huge_length[first_block + 3] = 0x7F;
    cases.push_back({"second length field out of range", huge_length, TAVRIX_ERROR_INVALID_DATA});
    Bytes bad_block = stream;
    std::fill(bad_block.begin() + static_cast<std::ptrdiff_t>(first_block + 4),
              bad_block.begin() + static_cast<std::ptrdiff_t>(first_block + 24), 0xFF);
    cases.push_back({"second block's header broken", bad_block, TAVRIX_ERROR_INVALID_DATA});
    for (const std::size_t cut : {std::size_t{0}, std::size_t{11}, std::size_t{14}, first_block + 2, first_block + 100, stream.size() - 1}) {
        cases.push_back({"cut", Bytes(stream.begin(), stream.begin() + static_cast<std::ptrdiff_t>(cut)),
                         TAVRIX_ERROR_UNEXPECTED_END});
    }

    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + ", " + std::to_string(c.stream.size()) + " bytes");
        const Coded got[] = {one_shot_decompress(c.stream, input.size()),
                             push_decompress(c.stream, {1000, true}, {5000, true}),
                             pull_decompress(c.stream, {3000, true})};
        for (const Coded& r : got) {
            EXPECT_EQ(r.status, c.status) << tavrix_status_text(r.status);
            EXPECT_TRUE(std::equal(r.bytes.begin(), r.bytes.end(), input.begin()));
            EXPECT_TRUE(r.bytes == got[0].bytes);
        }
        if (c.status != TAVRIX_ERROR_INVALID_HEADER && c.stream.size() > first_block) {
            EXPECT_GT(got[0].bytes.size(), 0u) << "the first block's bytes are kept";
        }
    }
}

TEST(Api, OutputLimitStopsAtTheLimit) {
    // A stream of about 1000:1.
    const Bytes input(4 * 1024 * 1024, 'z');
    const Bytes stream = tavrix_test::compress_bytes(input);
    ASSERT_LT(stream.size(), input.size() / 500);
    for (const std::uint64_t limit : {std::uint64_t{0}, std::uint64_t{12345}, std::uint64_t{input.size() - 1}}) {
        SCOPED_TRACE("limit " + std::to_string(limit));
        const Coded got[] = {push_decompress(stream, {100, true}, {65536, true}, limit), pull_decompress(stream, {100, true}, limit),
                             one_shot_decompress(stream, static_cast<std::size_t>(limit))};
        for (const Coded& r : got) {
            EXPECT_EQ(r.status, TAVRIX_ERROR_OUTPUT_LIMIT);
            EXPECT_EQ(r.bytes.size(), limit);
            EXPECT_TRUE(std::equal(r.bytes.begin(), r.bytes.end(), input.begin()));
        }
    }
    EXPECT_EQ(push_decompress(stream, {100, true}, {65536, true}, input.size()).status, TAVRIX_OK);
    EXPECT_EQ(pull_decompress(stream, {100, true}, input.size()).status, TAVRIX_OK);
}

TEST(Api, CallbackFailuresAreKeptApartFromDamagedData) {
    const Bytes input = tavrix_test::random_bytes(3 * 524288, 13);  // three blocks
    const Bytes stream = tavrix_test::compress_bytes(input);
    for (const int threads : {TAVRIX_THREADS_ONE, TAVRIX_THREADS_TWO}) {
        for (std::size_t fail_at = 0; fail_at < 8; ++fail_at) {
            SCOPED_TRACE("threads " + std::to_string(threads) + ", write call " + std::to_string(fail_at));
            Reader reader{input, {1 << 20, false}};
            Writer writer;
            writer.fail_at = fail_at;
            EXPECT_EQ(tavrix_compress_stream(Reader::read, &reader, Writer::write, &writer, threads, nullptr),
                      TAVRIX_ERROR_WRITE);
            EXPECT_EQ(writer.calls, fail_at + 1) << "no write after the failed one";
            EXPECT_TRUE(std::equal(writer.bytes.begin(), writer.bytes.end(), stream.begin()));
        }
    }
    Reader failing{input, {1 << 20, false}};
    failing.fail_after = 1'000'000;
    Writer writer;
    EXPECT_EQ(tavrix_compress_stream(Reader::read, &failing, Writer::write, &writer, TAVRIX_THREADS_AUTO, nullptr),
              TAVRIX_ERROR_READ);

    Reader stream_reader{stream, {1 << 20, false}};
    stream_reader.fail_after = stream.size() / 2;
    Writer out;
    EXPECT_EQ(tavrix_decompress_stream(Reader::read, &stream_reader, Writer::write, &out, TAVRIX_NO_LIMIT, nullptr),
              TAVRIX_ERROR_READ);
    Reader whole{stream, {1 << 20, false}};
    Writer broken;
    broken.fail_at = 0;
    EXPECT_EQ(tavrix_decompress_stream(Reader::read, &whole, Writer::write, &broken, TAVRIX_NO_LIMIT, nullptr),
              TAVRIX_ERROR_WRITE);
}

TEST(Api, BadArgumentsAreRefused) {
    tavrix_encoder* enc = nullptr;
    EXPECT_EQ(tavrix_encoder_create(nullptr, TAVRIX_THREADS_AUTO), TAVRIX_ERROR_BAD_ARGUMENT);
    EXPECT_EQ(tavrix_encoder_create(&enc, 3), TAVRIX_ERROR_BAD_ARGUMENT);
    EXPECT_EQ(enc, nullptr);
    ASSERT_EQ(tavrix_encoder_create(&enc, TAVRIX_THREADS_ONE), TAVRIX_OK);
    Bytes room(64);
    tavrix_in_buffer empty{nullptr, 0, 0};
    tavrix_out_buffer ob{room.data(), room.size(), 0};
    tavrix_out_buffer past{room.data(), room.size(), room.size() + 1};
    EXPECT_EQ(tavrix_encode(enc, &empty, &past, 1), TAVRIX_ERROR_BAD_ARGUMENT);
    EXPECT_EQ(tavrix_encode(enc, nullptr, &ob, 1), TAVRIX_ERROR_BAD_ARGUMENT);
    EXPECT_EQ(tavrix_encode(enc, &empty, &ob, 1), TAVRIX_STREAM_END);
    EXPECT_EQ(ob.pos, 16u);
    const std::uint8_t more = 1;
    tavrix_in_buffer late{&more, 1, 0};
    EXPECT_EQ(tavrix_encode(enc, &late, &ob, 1), TAVRIX_ERROR_BAD_ARGUMENT) << "input after the end";
    EXPECT_EQ(late.pos, 0u);
    tavrix_encoder_free(enc);
    tavrix_encoder_free(nullptr);
    tavrix_decoder_free(nullptr);
    std::size_t size = 0;
    EXPECT_EQ(tavrix_compress(nullptr, 5, room.data(), room.size(), &size), TAVRIX_ERROR_BAD_ARGUMENT);
    EXPECT_EQ(tavrix_encoder_reset(nullptr), TAVRIX_ERROR_BAD_ARGUMENT);
    EXPECT_EQ(tavrix_decoder_reset(nullptr, 0), TAVRIX_ERROR_BAD_ARGUMENT);
    EXPECT_EQ(tavrix_compress_with(nullptr, room.data(), 5, room.data(), room.size(), &size), TAVRIX_ERROR_BAD_ARGUMENT);
    EXPECT_EQ(tavrix_decompress_with(nullptr, room.data(), 5, room.data(), room.size(), &size), TAVRIX_ERROR_BAD_ARGUMENT);
    // A bad call on a context leaves it as it was: the stream in it goes on.
    tavrix_decoder* dec = nullptr;
    ASSERT_EQ(tavrix_decoder_create(&dec, TAVRIX_NO_LIMIT), TAVRIX_OK);
    const Bytes stream = tavrix_test::compress_bytes(Bytes(100, 'a'));
    tavrix_in_buffer head{stream.data(), 12, 0};
    ASSERT_EQ(tavrix_decode(dec, &head, &ob, 0), TAVRIX_OK);
    EXPECT_EQ(tavrix_decompress_with(dec, stream.data(), stream.size(), room.data(), room.size(), nullptr),
              TAVRIX_ERROR_BAD_ARGUMENT);
    tavrix_in_buffer rest{stream.data() + 12, stream.size() - 12, 0};
    Bytes all(200);
    tavrix_out_buffer big{all.data(), all.size(), 0};
    EXPECT_EQ(tavrix_decode(dec, &rest, &big, 1), TAVRIX_STREAM_END);
    EXPECT_EQ(big.pos, 100u);
    tavrix_decoder_free(dec);
    EXPECT_EQ(tavrix_compress_stream(nullptr, nullptr, Writer::write, nullptr, TAVRIX_THREADS_AUTO, nullptr),
              TAVRIX_ERROR_BAD_ARGUMENT);
}

// ---- Reused contexts ------------------------------------------------------------------------

// A kept encoder and decoder, reset for every stream, must write and read exactly what new ones
// do, whatever the last stream left behind in them: a window slid after more than one window of
// input (the history full of bytes), a stream stopped midway with a block being written on the
// second thread, a damaged stream whose decoding wrote into the window before it failed, a
// stream stopped at the output limit; and every corpus file after the one before it, whose
// bytes lie past the shorter file's end where the encoder reads. The kept contexts go through
// both ways in: a reset with the push calls, and the one-shot calls that reset themselves.
class KeptContexts {
public:
    KeptContexts() {
        EXPECT_EQ(tavrix_encoder_create(&enc_, TAVRIX_THREADS_TWO), TAVRIX_OK);
        EXPECT_EQ(tavrix_decoder_create(&dec_, TAVRIX_NO_LIMIT), TAVRIX_OK);
    }
    ~KeptContexts() {
        tavrix_encoder_free(enc_);
        tavrix_decoder_free(dec_);
    }
    KeptContexts(const KeptContexts&) = delete;
    KeptContexts& operator=(const KeptContexts&) = delete;

    Coded compress(const Bytes& in, bool one_shot) {
        if (one_shot) {
            Bytes out(tavrix_compress_bound(in.size()));
            std::size_t size = 0;
            const int s = tavrix_compress_with(enc_, in.data(), in.size(), out.data(), out.size(), &size);
            out.resize(size);
            return {out, s};
        }
        EXPECT_EQ(tavrix_encoder_reset(enc_), TAVRIX_OK);
        Coded r = push(enc_, tavrix_encode, in, {200000, true}, {70000, true});
        if (r.status == TAVRIX_STREAM_END) r.status = TAVRIX_OK;
        return r;
    }

    Coded decompress(const Bytes& in, bool one_shot, std::uint64_t limit = TAVRIX_NO_LIMIT) {
        if (one_shot) {
            Bytes out(static_cast<std::size_t>(std::min<std::uint64_t>(limit, 2 * WINDOW + (std::size_t{1} << 20))));
            std::size_t size = 0;
            const int s = tavrix_decompress_with(dec_, in.data(), in.size(), out.data(), out.size(), &size);
            out.resize(size);
            return {out, s};
        }
        EXPECT_EQ(tavrix_decoder_reset(dec_, limit), TAVRIX_OK);
        Coded r = push(dec_, tavrix_decode, in, {70000, true}, {200000, true});
        if (r.status == TAVRIX_STREAM_END) r.status = TAVRIX_OK;
        return r;
    }

    // The first `n` input bytes given without finish, with little output room: the stream is
    // left midway (with a full window, a block is being written on the second thread).
    void leave_encoder_midway(const Bytes& in, std::size_t n) {
        EXPECT_EQ(tavrix_encoder_reset(enc_), TAVRIX_OK);
        Bytes room(1000);
        tavrix_in_buffer ib{in.data(), n, 0};
        tavrix_out_buffer ob{room.data(), room.size(), 0};
        EXPECT_EQ(tavrix_encode(enc_, &ib, &ob, 0), TAVRIX_OK);
    }

    void leave_decoder_midway(const Bytes& stream, std::size_t n) {
        EXPECT_EQ(tavrix_decoder_reset(dec_, TAVRIX_NO_LIMIT), TAVRIX_OK);
        Bytes room(1 << 20);
        tavrix_in_buffer ib{stream.data(), n, 0};
        tavrix_out_buffer ob{room.data(), room.size(), 0};
        EXPECT_EQ(tavrix_decode(dec_, &ib, &ob, 0), TAVRIX_OK);
    }

private:
    tavrix_encoder* enc_ = nullptr;
    tavrix_decoder* dec_ = nullptr;
};

TEST(Api, ResetContextsWorkAsNewOnesWhateverTheLastStreamLeft) {
    KeptContexts kept;
    // Each check codes `input` both ways on the kept contexts and compares with new ones.
    const auto check = [&](const Bytes& input, const Bytes& fresh_stream, bool one_shot) {
        const Coded stream = kept.compress(input, one_shot);
        ASSERT_EQ(stream.status, TAVRIX_OK) << tavrix_status_text(stream.status);
        EXPECT_TRUE(tavrix_test::same_bytes(stream.bytes, fresh_stream)) << "the kept encoder wrote another stream";
        const Coded back = kept.decompress(fresh_stream, !one_shot);
        ASSERT_EQ(back.status, TAVRIX_OK) << tavrix_status_text(back.status);
        EXPECT_TRUE(tavrix_test::same_bytes(back.bytes, input)) << "the kept decoder read other bytes";
    };

    const Bytes small = tavrix_test::text_like(3000, 31);
    const Bytes small_stream = one_shot_compress(small).bytes;
    const Bytes large = tavrix_test::mixed(17 * 1024 * 1024, 32);  // more than one window
    const Bytes large_stream = one_shot_compress(large).bytes;
    {
        SCOPED_TRACE("after more than one window");
        check(large, large_stream, false);
        check(small, small_stream, true);
    }
    {
        SCOPED_TRACE("after streams stopped midway");
        kept.leave_encoder_midway(large, WINDOW + 5000);
        kept.leave_decoder_midway(large_stream, large_stream.size() * 3 / 4);
        check(small, small_stream, false);
        kept.leave_encoder_midway(large, 100000);
        kept.leave_decoder_midway(large_stream, 100000);
        check(small, small_stream, true);
    }
    {
        SCOPED_TRACE("after a damaged stream and the output limit");
        // A text of several blocks, damaged late in its bit stream: items decoded into the
        // window before the damage is noticed, if it is.
        const Bytes text = tavrix_test::text_like(2'000'000, 33);
        Bytes damaged = one_shot_compress(text).bytes;
        for (std::size_t i = damaged.size() / 2; i < damaged.size() / 2 + 64; ++i) damaged[i] ^= 0x5A;
        for (const bool one_shot : {false, true}) {
            const Coded bad = kept.decompress(damaged, one_shot);
            EXPECT_TRUE(bad.status == TAVRIX_ERROR_INVALID_DATA || bad.bytes != text);
            const Coded limited = kept.decompress(large_stream, one_shot, WINDOW + 12345);
            EXPECT_EQ(limited.status, TAVRIX_ERROR_OUTPUT_LIMIT);
            EXPECT_EQ(limited.bytes.size(), WINDOW + 12345);
            EXPECT_TRUE(std::equal(limited.bytes.begin(), limited.bytes.end(), large.begin()));
            check(small, small_stream, one_shot);
        }
    }

    // The corpus on the same two contexts, each file after the one before.
    std::size_t row = 0;
    for (const tavrix_test::RecordedRow& recorded :
         tavrix_test::recorded_rows("corpus/EXPECTED.tsv")) {
        SCOPED_TRACE(recorded.path);
        const Bytes input = tavrix_test::read_data("corpus" / std::filesystem::path(recorded.path));
        ASSERT_EQ(input.size(), recorded.input_size);
        const bool one_shot = row++ % 2 == 0;
        const Coded stream = kept.compress(input, one_shot);
        ASSERT_EQ(stream.status, TAVRIX_OK);
        EXPECT_EQ(tavrix_test::sha256_hex(stream.bytes), recorded.stream_sha);
        const Coded back = kept.decompress(stream.bytes, !one_shot);
        ASSERT_EQ(back.status, TAVRIX_OK);
        EXPECT_TRUE(tavrix_test::same_bytes(back.bytes, input));
    }
    EXPECT_EQ(row, 40u);
}

// ---- The end of input, a full output, progress ----------------------------------------------

// Decodes a stream (any status but success gives an empty result).
Bytes decoded(const Bytes& stream) {
    const Coded back = one_shot_decompress(stream, 1 << 20);
    return back.status == TAVRIX_OK ? back.bytes : Bytes{};
}

// With `finish` the encoder may take only part of `in` (here none: the header waits for
// room), and a caller who then drops the input, or clears `finish`, or hands other bytes, is
// refused from then on: no sequence of calls gives a valid stream of less than the input.
// Each row breaks the protocol one way on the call after the first `finish`; the right
// continuation gives the one-shot stream.
TEST(Api, FinishTakesTheRestOfTheInputOrRefuses) {
    const std::string text = "Fifty-seven bytes of input that a caller hands to finish.";
    const Bytes input(text.begin(), text.end());
    ASSERT_EQ(input.size(), 57u);
    const Bytes stream = tavrix_test::compress_bytes(input);
    // The input with a byte after it, so that a call can claim one byte more at the same address.
    Bytes buffer = input;
    buffer.push_back('!');
    const Bytes copy = input;
    const tavrix_in_buffer given{buffer.data(), input.size(), 0};
    const struct {
        const char* name;
        tavrix_in_buffer next;
        int finish;
    } cases[] = {
        {"the rest", given, 1},
        {"no input", {nullptr, 0, 0}, 1},
        {"finish cleared", given, 0},
        {"one byte fewer", {buffer.data(), input.size() - 1, 0}, 1},
        {"one byte more", {buffer.data(), input.size() + 1, 0}, 1},
        {"the same bytes elsewhere", {copy.data(), copy.size(), 0}, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        tavrix_encoder* enc = nullptr;
        ASSERT_EQ(tavrix_encoder_create(&enc, TAVRIX_THREADS_ONE), TAVRIX_OK);
        Bytes got(11);
        tavrix_in_buffer in = given;
        tavrix_out_buffer ob{got.data(), got.size(), 0};
        ASSERT_EQ(tavrix_encode(enc, &in, &ob, 1), TAVRIX_OK);
        EXPECT_EQ(in.pos, 0u) << "the header waits for room, so no input is taken";
        EXPECT_EQ(ob.pos, 11u);
        Bytes room(4096);
        tavrix_out_buffer more{room.data(), room.size(), 0};
        tavrix_in_buffer next = c.next;
        const int s = tavrix_encode(enc, &next, &more, c.finish);
        got.insert(got.end(), room.begin(), room.begin() + static_cast<std::ptrdiff_t>(more.pos));
        if (std::string(c.name) == "the rest") {
            EXPECT_EQ(s, TAVRIX_STREAM_END);
            EXPECT_EQ(next.pos, next.size);
            EXPECT_TRUE(got == stream);
        } else {
            EXPECT_EQ(s, TAVRIX_ERROR_BAD_ARGUMENT) << tavrix_status_text(s);
            EXPECT_EQ(more.pos, 0u);
            EXPECT_EQ(next.pos, 0u);
            // Refused from then on, the right continuation too, until a reset.
            tavrix_in_buffer rest = given;
            EXPECT_EQ(tavrix_encode(enc, &rest, &more, 1), TAVRIX_ERROR_BAD_ARGUMENT);
            EXPECT_EQ(tavrix_encoder_reset(enc), TAVRIX_OK);
            Bytes whole(tavrix_compress_bound(input.size()));
            tavrix_in_buffer again = given;
            tavrix_out_buffer all{whole.data(), whole.size(), 0};
            EXPECT_EQ(tavrix_encode(enc, &again, &all, 1), TAVRIX_STREAM_END);
            whole.resize(all.pos);
            EXPECT_TRUE(whole == stream);
        }
        tavrix_encoder_free(enc);
    }
}

// Callers that break the protocol at random: after the first `finish`, each call hands the
// rest, drops it, clears `finish`, or moves it elsewhere, with random output room (none at
// times). Whatever they do, a stream that ends is the whole input's, and a refusal is final.
TEST(Api, NoSequenceOfPushCallsEndsAStreamShortOfItsInput) {
    tavrix_test::Rng rng(27);
    const Bytes input = tavrix_test::text_like(3000, 27);
    const Bytes stream = tavrix_test::compress_bytes(input);
    tavrix_encoder* enc = nullptr;
    ASSERT_EQ(tavrix_encoder_create(&enc, TAVRIX_THREADS_ONE), TAVRIX_OK);
    int ended = 0;
    int refused = 0;
    for (int trial = 0; trial < 300; ++trial) {
        SCOPED_TRACE("trial " + std::to_string(trial));
        ASSERT_EQ(tavrix_encoder_reset(enc), TAVRIX_OK);
        const bool honest = trial % 3 == 0;
        Bytes out;
        Bytes room(300);
        Bytes elsewhere;
        // Some input first without finish, then the rest with it.
        const std::size_t first = static_cast<std::size_t>(rng.below(input.size()));
        tavrix_in_buffer in{input.data(), first, 0};
        tavrix_out_buffer ob{room.data(), room.size(), 0};
        while (in.pos < in.size) {
            ob = {room.data(), room.size(), 0};
            ASSERT_EQ(tavrix_encode(enc, &in, &ob, 0), TAVRIX_OK);
            out.insert(out.end(), room.begin(), room.begin() + static_cast<std::ptrdiff_t>(ob.pos));
        }
        in = {input.data() + first, input.size() - first, 0};
        int s = TAVRIX_OK;
        for (int call = 0; call < 2000 && (s == TAVRIX_OK || s == TAVRIX_ERROR_OUTPUT_FULL); ++call) {
            tavrix_in_buffer given = in;
            int finish = 1;
            switch (call == 0 || honest ? 0 : rng.below(40)) {
                case 1: given = {nullptr, 0, 0}; break;  // dropped
                case 2: finish = 0; break;
                case 3:  // moved
                    elsewhere.assign(input.begin() + static_cast<std::ptrdiff_t>(first + in.pos), input.end());
                    given = {elsewhere.data(), elsewhere.size(), 0};
                    break;
                default: break;
            }
            const std::size_t room_size = static_cast<std::size_t>(rng.below(room.size() + 1));
            ob = {room.data(), room_size, 0};
            const std::size_t before = given.pos;
            s = tavrix_encode(enc, &given, &ob, finish);
            out.insert(out.end(), room.begin(), room.begin() + static_cast<std::ptrdiff_t>(ob.pos));
            if (given.src == in.src) {
                in.pos = given.pos;
            } else {
                EXPECT_EQ(given.pos, before) << "input taken from a call that breaks the protocol";
            }
        }
        if (honest) {
            EXPECT_EQ(s, TAVRIX_STREAM_END);
        }
        if (s == TAVRIX_STREAM_END) {
            ++ended;
            EXPECT_TRUE(out == stream);
        } else {
            ++refused;
            ASSERT_EQ(s, TAVRIX_ERROR_BAD_ARGUMENT) << tavrix_status_text(s);
            EXPECT_TRUE(decoded(out).empty()) << "a refused stream must not decode";
            tavrix_in_buffer rest = in;
            ob = {room.data(), room.size(), 0};
            EXPECT_EQ(tavrix_encode(enc, &rest, &ob, 1), TAVRIX_ERROR_BAD_ARGUMENT);
        }
    }
    EXPECT_GT(ended, 0);
    EXPECT_GT(refused, 0);
    tavrix_encoder_free(enc);
}

// A one-shot call on a kept encoder that runs out of room has not taken all of its input (past
// the first window it has not even read it), and has no finish record: push calls that went
// on from there would end a valid stream short of the input. They get the failure instead.
TEST(Api, PushCallsAfterAFailedOneShotCallAreRefused) {
    const Bytes input = tavrix_test::text_like(100000, 31);
    tavrix_encoder* enc = nullptr;
    ASSERT_EQ(tavrix_encoder_create(&enc, TAVRIX_THREADS_ONE), TAVRIX_OK);
    Bytes dst(1000);
    std::size_t size = 0;
    ASSERT_EQ(tavrix_compress_with(enc, input.data(), input.size(), dst.data(), dst.size(), &size),
              TAVRIX_ERROR_OUTPUT_LIMIT);
    Bytes room(4096);
    tavrix_in_buffer none{nullptr, 0, 0};
    tavrix_out_buffer ob{room.data(), room.size(), 0};
    EXPECT_EQ(tavrix_encode(enc, &none, &ob, 1), TAVRIX_ERROR_OUTPUT_LIMIT);
    EXPECT_EQ(ob.pos, 0u);
    // A reset, or the next one-shot call, starts afresh.
    EXPECT_EQ(tavrix_compress_with(enc, input.data(), 10, room.data(), room.size(), &size), TAVRIX_OK);
    tavrix_encoder_free(enc);
}

// A push call that can do nothing because the output has no room says so, again and again,
// instead of TAVRIX_OK; the next call with room goes on, and the stream comes out whole. A
// call that finds no room but can take input does, and a decoder that waits for input says
// TAVRIX_OK whatever its room.
TEST(Api, APushCallWithoutOutputRoomSaysSoAndGoesOnLater) {
    const Bytes input = tavrix_test::text_like(5000, 12);
    const Bytes stream = tavrix_test::compress_bytes(input);
    Bytes room(1 << 16);
    {
        SCOPED_TRACE("encoder");
        tavrix_encoder* enc = nullptr;
        ASSERT_EQ(tavrix_encoder_create(&enc, TAVRIX_THREADS_ONE), TAVRIX_OK);
        tavrix_in_buffer in{input.data(), input.size(), 0};
        for (int i = 0; i < 3; ++i) {
            tavrix_out_buffer none{room.data(), 0, 0};
            EXPECT_EQ(tavrix_encode(enc, &in, &none, 0), TAVRIX_ERROR_OUTPUT_FULL) << "the header waits";
            EXPECT_EQ(in.pos, 0u);
        }
        tavrix_out_buffer ob{room.data(), 12, 0};
        EXPECT_EQ(tavrix_encode(enc, &in, &ob, 0), TAVRIX_OK);
        EXPECT_EQ(in.pos, input.size()) << "no output waits: all of the input goes in";
        tavrix_out_buffer full{room.data(), 12, 12};
        tavrix_in_buffer none{nullptr, 0, 0};
        for (int i = 0; i < 3; ++i) {
            // The first one codes the window, but has no room to give any of it.
            EXPECT_EQ(tavrix_encode(enc, &none, &full, 1), TAVRIX_ERROR_OUTPUT_FULL);
        }
        tavrix_out_buffer rest{room.data(), room.size(), 12};
        EXPECT_EQ(tavrix_encode(enc, &none, &rest, 1), TAVRIX_STREAM_END);
        EXPECT_TRUE(Bytes(room.begin(), room.begin() + static_cast<std::ptrdiff_t>(rest.pos)) == stream);
        tavrix_encoder_free(enc);
    }
    {
        SCOPED_TRACE("decoder");
        tavrix_decoder* dec = nullptr;
        ASSERT_EQ(tavrix_decoder_create(&dec, TAVRIX_NO_LIMIT), TAVRIX_OK);
        tavrix_in_buffer nothing{nullptr, 0, 0};
        tavrix_out_buffer none{room.data(), 0, 0};
        EXPECT_EQ(tavrix_decode(dec, &nothing, &none, 0), TAVRIX_OK) << "waits for input, not for room";
        tavrix_in_buffer in{stream.data(), stream.size(), 0};
        EXPECT_EQ(tavrix_decode(dec, &in, &none, 1), TAVRIX_OK) << "took the first block";
        EXPECT_GT(in.pos, 0u);
        for (int i = 0; i < 3; ++i) {
            const std::size_t at = in.pos;
            EXPECT_EQ(tavrix_decode(dec, &in, &none, 1), TAVRIX_ERROR_OUTPUT_FULL);
            EXPECT_EQ(in.pos, at);
        }
        tavrix_out_buffer ob{room.data(), room.size(), 0};
        EXPECT_EQ(tavrix_decode(dec, &in, &ob, 1), TAVRIX_STREAM_END);
        EXPECT_TRUE(Bytes(room.begin(), room.begin() + static_cast<std::ptrdiff_t>(ob.pos)) == input);
        tavrix_decoder_free(dec);
    }
    // The one-shot calls report a room that is too small as before.
    std::size_t size = 0;
    EXPECT_EQ(tavrix_compress(input.data(), input.size(), room.data(), 0, &size), TAVRIX_ERROR_OUTPUT_LIMIT);
    EXPECT_EQ(tavrix_decompress(stream.data(), stream.size(), room.data(), 0, &size), TAVRIX_ERROR_OUTPUT_LIMIT);
    EXPECT_STREQ(tavrix_status_text(TAVRIX_ERROR_OUTPUT_FULL), "no room in the output buffer");
}

// The recommended sizes work as sizes: a push round trip in pieces of exactly those sizes.
TEST(Api, RecommendedBufferSizesRoundTrip) {
    EXPECT_EQ(tavrix_encode_in_size(), std::size_t{1} << 20);
    EXPECT_EQ(tavrix_encode_out_size(), std::size_t{1} << 20);
    EXPECT_EQ(tavrix_decode_in_size(), std::size_t{64} << 10);
    EXPECT_EQ(tavrix_decode_out_size(), std::size_t{1} << 20);
    const Bytes input = tavrix_test::mixed(3'000'000, 5);
    const Coded stream = push_compress(input, {tavrix_encode_in_size(), false}, {tavrix_encode_out_size(), false});
    ASSERT_EQ(stream.status, TAVRIX_OK);
    EXPECT_TRUE(stream.bytes == tavrix_test::compress_bytes(input));
    const Coded back = push_decompress(stream.bytes, {tavrix_decode_in_size(), false}, {tavrix_decode_out_size(), false});
    ASSERT_EQ(back.status, TAVRIX_OK);
    EXPECT_TRUE(back.bytes == input);
}

// The pull calls' progress counts what the codec has finished with: while a window is coded it
// moves through the window (a read of the whole window comes first), never ahead of what was
// read, and ends at the input's size; decoding, it follows the blocks to the stream's end.
TEST(Api, PullProgressCountsTheWorkNotTheReads) {
    struct Seen {
        Seen(const Reader* r, const Writer* w) : reader(r), writer(w) {}
        const Reader* reader;
        const Writer* writer;
        std::vector<std::uint64_t> done;
        bool ahead_of_reads = false;
        bool out_wrong = false;
        static void tell(void* user, std::uint64_t done, std::uint64_t out) {
            auto* seen = static_cast<Seen*>(user);
            seen->ahead_of_reads |= done > seen->reader->pos;
            seen->out_wrong |= out != seen->writer->bytes.size();
            seen->done.push_back(done);
        }
    };
    const Bytes input = tavrix_test::mixed(WINDOW + 3'000'000, 8);  // a window and a part
    Reader reader{input, {WINDOW, false}};
    Writer writer;
    Seen seen{&reader, &writer};
    tavrix_stats stats{};
    ASSERT_EQ(tavrix_compress_stream_progress(Reader::read, &reader, Writer::write, &writer, TAVRIX_THREADS_ONE,
                                              Seen::tell, &seen, &stats),
              TAVRIX_OK);
    EXPECT_FALSE(seen.ahead_of_reads);
    EXPECT_FALSE(seen.out_wrong);
    ASSERT_FALSE(seen.done.empty());
    EXPECT_TRUE(std::is_sorted(seen.done.begin(), seen.done.end()));
    EXPECT_EQ(seen.done.back(), input.size());
    const auto inside_first_window = std::count_if(seen.done.begin(), seen.done.end(),
                                                   [](std::uint64_t d) { return d > 0 && d < WINDOW; });
    EXPECT_GE(inside_first_window, 3) << "the count moves while the first window is coded";

    Reader stream_reader{writer.bytes, {1 << 20, false}};
    Writer decoded_out;
    Seen decoding{&stream_reader, &decoded_out};
    ASSERT_EQ(tavrix_decompress_stream_progress(Reader::read, &stream_reader, Writer::write, &decoded_out,
                                                TAVRIX_NO_LIMIT, Seen::tell, &decoding, &stats),
              TAVRIX_OK);
    EXPECT_TRUE(decoded_out.bytes == input);
    EXPECT_FALSE(decoding.ahead_of_reads);
    EXPECT_FALSE(decoding.out_wrong);
    EXPECT_GE(decoding.done.size(), 3u);
    EXPECT_TRUE(std::is_sorted(decoding.done.begin(), decoding.done.end()));
    EXPECT_EQ(decoding.done.back(), writer.bytes.size());
    // No progress function: the calls are the plain ones.
    const Bytes small = tavrix_test::text_like(5000, 8);
    Reader again{small, {100, false}};
    Writer plain;
    EXPECT_EQ(tavrix_compress_stream_progress(Reader::read, &again, Writer::write, &plain, TAVRIX_THREADS_ONE, nullptr,
                                              nullptr, nullptr),
              TAVRIX_OK);
    EXPECT_TRUE(plain.bytes == tavrix_test::compress_bytes(small));
}

// The last report of a pull call is its whole count: every input byte done and every byte
// written, the terminator's too, compressing (one block, several blocks, with one thread and
// with two) as decompressing. Compressing reported only before each block was written.
TEST(Api, PullProgressEndsAtTheBytesWritten) {
    struct Last {
        std::uint64_t done = 0;
        std::uint64_t out = 0;
        static void tell(void* user, std::uint64_t done, std::uint64_t out) {
            auto* last = static_cast<Last*>(user);
            last->done = done;
            last->out = out;
        }
    };
    const struct {
        const char* name;
        Bytes input;
    } cases[] = {
        {"one block", tavrix_test::text_like(5000, 21)},
        {"several blocks", tavrix_test::mixed(3'000'000, 22)},
        {"empty", {}},
    };
    for (const auto& c : cases) {
        for (const int threads : {TAVRIX_THREADS_ONE, TAVRIX_THREADS_TWO}) {
            SCOPED_TRACE(std::string(c.name) + (threads == TAVRIX_THREADS_ONE ? ", one thread" : ", two threads"));
            Reader reader{c.input, {1 << 20, false}};
            Writer stream;
            Last compressing;
            tavrix_stats stats{};
            ASSERT_EQ(tavrix_compress_stream_progress(Reader::read, &reader, Writer::write, &stream, threads,
                                                      Last::tell, &compressing, &stats),
                      TAVRIX_OK);
            EXPECT_EQ(compressing.done, c.input.size());
            EXPECT_EQ(compressing.out, stream.bytes.size());
            EXPECT_EQ(stats.bytes_out, stream.bytes.size());

            Reader stream_reader{stream.bytes, {1 << 20, false}};
            Writer decoded;
            Last decompressing;
            ASSERT_EQ(tavrix_decompress_stream_progress(Reader::read, &stream_reader, Writer::write, &decoded,
                                                        TAVRIX_NO_LIMIT, Last::tell, &decompressing, &stats),
                      TAVRIX_OK);
            EXPECT_EQ(decompressing.done, stream.bytes.size());
            EXPECT_EQ(decompressing.out, c.input.size());
        }
    }
}

// ---- Counts after a reset and after a failure -----------------------------------------------

// Whatever the last stream left (a whole stream with bytes after it, a damaged one, a cut one,
// one stopped at the limit), a reset brings every count back to 0; and a stream that failed
// reports no trailing data, however many bytes followed the point of failure, push or pull:
// trailing data means bytes after a terminator.
TEST(Api, ResetClearsEveryCountAndFailuresReportNoTrailingData) {
    const Bytes input = tavrix_test::text_like(200000, 13);
    const Bytes stream = tavrix_test::compress_bytes(input);
    const Bytes after(100000, 0x42);
    const auto followed = [&](Bytes s) {
        s.insert(s.end(), after.begin(), after.end());
        return s;
    };
    Bytes damaged = stream;
    damaged[12] = 0xFF;  // the first length field, far out of range
    damaged[13] = 0xFF;
    damaged[14] = 0xFF;
    damaged[15] = 0x7F;
    const Bytes foreign(200, 0xFF);  // no stream header
    const struct {
        const char* name;
        Bytes in;
        std::uint64_t limit;
        int status;
    } cases[] = {
        {"whole, bytes after", followed(stream), TAVRIX_NO_LIMIT, TAVRIX_STREAM_END},
        {"damaged length field", followed(damaged), TAVRIX_NO_LIMIT, TAVRIX_ERROR_INVALID_DATA},
        {"foreign header", followed(foreign), TAVRIX_NO_LIMIT, TAVRIX_ERROR_INVALID_HEADER},
        {"output limit", followed(stream), 1000, TAVRIX_ERROR_OUTPUT_LIMIT},
        {"cut", Bytes(stream.begin(), stream.end() - 3), TAVRIX_NO_LIMIT, TAVRIX_ERROR_UNEXPECTED_END},
    };
    tavrix_decoder* dec = nullptr;
    ASSERT_EQ(tavrix_decoder_create(&dec, TAVRIX_NO_LIMIT), TAVRIX_OK);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(tavrix_decoder_reset(dec, c.limit), TAVRIX_OK);
        Bytes room(input.size());
        tavrix_in_buffer in{c.in.data(), c.in.size(), 0};
        tavrix_out_buffer ob{room.data(), room.size(), 0};
        EXPECT_EQ(tavrix_decode(dec, &in, &ob, 1), c.status);
        tavrix_stats stats{};
        tavrix_decoder_stats(dec, &stats);
        const bool ended = c.status == TAVRIX_STREAM_END;
        EXPECT_EQ(stats.trailing_data, ended ? 1 : 0) << "push";
        EXPECT_EQ(stats.bytes_out, ob.pos);
        ASSERT_EQ(tavrix_decoder_reset(dec, TAVRIX_NO_LIMIT), TAVRIX_OK);
        tavrix_decoder_stats(dec, &stats);
        EXPECT_EQ(stats.bytes_in, 0u);
        EXPECT_EQ(stats.bytes_out, 0u);
        EXPECT_EQ(stats.trailing_data, 0);

        // Pull, in one read: the read-ahead holds what follows the point of failure.
        Reader reader{c.in, {c.in.size(), false}};
        Writer writer;
        stats = {};
        EXPECT_EQ(tavrix_decompress_stream(Reader::read, &reader, Writer::write, &writer, c.limit, &stats),
                  ended ? TAVRIX_OK : c.status);
        EXPECT_EQ(stats.trailing_data, ended ? 1 : 0) << "pull";
    }
    tavrix_decoder_free(dec);

    tavrix_encoder* enc = nullptr;
    ASSERT_EQ(tavrix_encoder_create(&enc, TAVRIX_THREADS_ONE), TAVRIX_OK);
    EXPECT_EQ(push(enc, tavrix_encode, input, {50000, false}, {4096, false}).status, TAVRIX_STREAM_END);
    ASSERT_EQ(tavrix_encoder_reset(enc), TAVRIX_OK);
    tavrix_stats stats{1, 1, 1};
    tavrix_encoder_stats(enc, &stats);
    EXPECT_EQ(stats.bytes_in, 0u);
    EXPECT_EQ(stats.bytes_out, 0u);
    EXPECT_EQ(stats.trailing_data, 0);
    tavrix_encoder_free(enc);
}

// ---- The C++ wrapper --------------------------------------------------------------------------

// A decoder's cap holds for every stream on it, through decompress() and reset(), unless a call
// gives another: that one serves the call only, and reset(cap) sets a new one for good.
TEST(Api, CppDecoderKeepsItsCap) {
    const Bytes input(5004, 'a');
    const Bytes stream = tavrix::compress(input);
    const auto limited = [&](tavrix::Decoder& d, std::optional<std::uint64_t> cap) {
        try {
            (void)(cap ? tavrix::decompress(d, stream, *cap) : tavrix::decompress(d, stream));
        } catch (const tavrix::Error& e) {
            return e.status() == TAVRIX_ERROR_OUTPUT_LIMIT;
        }
        return false;
    };
    tavrix::Decoder d(1000);
    EXPECT_EQ(d.max_output(), 1000u);
    EXPECT_TRUE(limited(d, std::nullopt));
    EXPECT_TRUE(tavrix::decompress(d, stream, TAVRIX_NO_LIMIT) == input) << "the call's own cap";
    EXPECT_TRUE(limited(d, std::nullopt)) << "the decoder's cap is back";
    EXPECT_TRUE(limited(d, 5003));
    ASSERT_EQ(d.reset(), TAVRIX_OK);
    std::vector<std::uint8_t> room(8000);
    const tavrix::StepResult r = d.decode(stream, room, true);
    EXPECT_EQ(r.status, TAVRIX_ERROR_OUTPUT_LIMIT) << "reset() keeps the cap";
    EXPECT_EQ(r.produced, 1000u);
    ASSERT_EQ(d.reset(TAVRIX_NO_LIMIT), TAVRIX_OK);
    EXPECT_EQ(d.max_output(), TAVRIX_NO_LIMIT);
    EXPECT_TRUE(tavrix::decompress(d, stream) == input);
    EXPECT_TRUE(tavrix::decompress(stream, 5004) == input);
    EXPECT_THROW((void)tavrix::decompress(stream, 5003), tavrix::Error);
}

// ---- Threads --------------------------------------------------------------------------------

TEST(Api, ContextsWorkOnTwoThreadsAtOnce) {
    const Bytes inputs[2] = {tavrix_test::mixed(3'000'000, 20), tavrix_test::text_like(2'000'000, 21)};
    Coded streams[2], backs[2];
    std::thread workers[2];
    for (int i = 0; i < 2; ++i) {
        workers[i] = std::thread([&, i] {
            streams[i] = push_compress(inputs[i], {65536, true}, {65536, true}, TAVRIX_THREADS_ONE);
            backs[i] = push_decompress(streams[i].bytes, {65536, true}, {65536, true});
        });
    }
    for (auto& w : workers) w.join();
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(streams[i].status, TAVRIX_OK);
        EXPECT_TRUE(streams[i].bytes == tavrix_test::compress_bytes(inputs[i]));
        EXPECT_EQ(backs[i].status, TAVRIX_OK);
        EXPECT_TRUE(backs[i].bytes == inputs[i]);
    }
}

}  // namespace
