// The stream container: framing, header and length checks, errors of sources and sinks.
#include <gtest/gtest.h>

#include "lumo/common/byte_order.h"
#include "lumo/lumo/stream_format.h"
#include "lumo/lz/lz_format.h"
#include "support/block_records.h"
#include "support/data.h"
#include "support/files.h"
#include "support/scripted_source.h"
#include "support/same_bytes.h"

namespace lumo {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Puts the given bytes straight after the standard header, so a test can spell out a whole
// expected stream.
Bytes with_header(std::initializer_list<std::uint8_t> rest) {
    Bytes b(STREAM_HEADER.begin(), STREAM_HEADER.end());
    b.insert(b.end(), rest);
    return b;
}

// Whatever the decoder wrote before an error stays in `out`, so callers check the result before
// they look at the bytes.
IoResult<CodecStats> run_decompress(const Bytes& stream, Bytes& out) {
    MemorySource source(stream);
    VectorSink sink(out);
    return decompress(source, sink);
}

TEST(Stream, EmptyInputIsTheHeaderAndTheTerminator) {
    Bytes out;
    MemorySource source({});
    VectorSink sink(out);
    const auto stats = compress(source, sink, lz::DEFAULT_LZ_CONFIG);
    ASSERT_TRUE(stats);
    EXPECT_EQ(stats.value(), (CodecStats{0, STREAM_HEADER_BYTES + LENGTH_FIELD_BYTES}));
    // No block is written for empty input: after the header come only the four zero bytes of a
    // length field, and a length of zero ends the stream.
    EXPECT_EQ(out, with_header({0, 0, 0, 0}));

    Bytes restored;
    const auto back = run_decompress(out, restored);
    ASSERT_TRUE(back);
    // Decompression reports the same pair as compression: the uncompressed size, then the stream
    // size with header and terminator counted in.
    EXPECT_EQ(back.value(), (CodecStats{0, STREAM_HEADER_BYTES + LENGTH_FIELD_BYTES}));
    EXPECT_TRUE(restored.empty());
}

TEST(Stream, HeaderMustBeUtf8TextButNeedNotNameAVersion) {
    struct Case {
        Bytes header;
        bool ok;
    };
    // Each spelled-out header is exactly 12 bytes long. A shorter or longer one would shift the
    // terminator, and the case would then test framing instead of the UTF-8 check.
    const Case cases[] = {
        {Bytes(STREAM_HEADER_BYTES, 0), true},
        {{'9', '.', '9', 0, 0, 0, 0, 0, 0, 0, 0, 0}, true},
        {{0xC3, 0xA9, 0xE5, 0x8E, 0x8B, 0xF0, 0x9F, 0x98, 0x80, 'x', 'y', 'z'}, true},  // é 压 😀
        {{0xFF, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, false},
        {{0xC0, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, false},        // overlong NUL
        {{0xED, 0xA0, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0}, false},     // surrogate
        {{0xF4, 0x90, 0x80, 0x80, 0, 0, 0, 0, 0, 0, 0, 0}, false},  // above U+10FFFF
        {{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xE5}, false},           // cut-off sequence
        {{0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, false},           // stray continuation
    };
    for (const Case& c : cases) {
        Bytes stream = c.header;
        // With the terminator added, an accepted header makes a complete empty stream, so the
        // header alone decides whether the case passes.
        stream.insert(stream.end(), LENGTH_FIELD_BYTES, 0);  // the terminator
        Bytes out;
        const auto r = run_decompress(stream, out);
        EXPECT_EQ(r.has_value(), c.ok) << int(c.header[0]);
        if (!c.ok) {
            EXPECT_EQ(r.error().display(), "invalid utf-8 version str");
            EXPECT_EQ(r.error().kind(), IoErrorKind::InvalidData);
        }
    }
}

TEST(Stream, CutsBeforeTheTerminatorsEndFailAndTrailingBytesAreIgnored) {
    const Bytes input = tavrix_test::text_like(5000, 9);
    const Bytes stream = tavrix_test::compress_bytes(input);
    // Every cut around the header, the first length field and the terminator; a stride between.
    for (std::size_t cut = 0; cut < stream.size(); cut += (cut < 40 || cut + 40 > stream.size()) ? 1 : 13) {
        Bytes out;
        // `cut` stays below the stream size, so no prefix is the whole stream: cut 0 is an empty
        // source, and the last cut lacks just the final byte of the terminator.
        const auto r = run_decompress(Bytes(stream.begin(), stream.begin() + static_cast<std::ptrdiff_t>(cut)), out);
        ASSERT_FALSE(r) << cut;
        ASSERT_EQ(r.error().display(), "failed to fill whole buffer") << cut;
        ASSERT_EQ(r.error().kind(), IoErrorKind::UnexpectedEof);
    }
    Bytes longer = stream;
    // The extra bytes would be a non-zero length field if the decoder read on after the
    // terminator.
    longer.insert(longer.end(), {1, 2, 3, 0xFF});
    Bytes out;
    const auto r = run_decompress(longer, out);
    ASSERT_TRUE(r);
    EXPECT_TRUE(tavrix_test::same_bytes(out, input));
    // The reported stream size is that of `stream`, not `longer`: bytes after the terminator are
    // not counted.
    EXPECT_EQ(r.value(), (CodecStats{input.size(), stream.size()}));
}

// Accepts a set number of write_all calls, whatever their size, and refuses each one after that.
// With 2 allowed, the first two calls append their data and the third returns PermissionDenied and
// appends nothing.
class FailingSink final : public ByteSink {
public:
    explicit FailingSink(std::size_t writes_allowed) : left_(writes_allowed) {}
    IoResult<void> write_all(std::span<const std::uint8_t> data) override {
        // The check comes before the decrement, so the unsigned counter stays at 0 and later calls
        // fail too.
        if (left_ == 0) return unexpected(IoError(IoErrorKind::PermissionDenied));
        --left_;
        written.insert(written.end(), data.begin(), data.end());
        return {};
    }
    Bytes written;

private:
    std::size_t left_;
};

TEST(Stream, ShortReadsGiveTheSameStreamAndErrorsPassThroughUnchanged) {
    const Bytes input = tavrix_test::text_like(20000, 5);
    const Bytes expected = tavrix_test::compress_bytes(input);

    tavrix_test::ScriptedSource trickle(input, 7, SIZE_MAX);
    Bytes out;
    VectorSink sink(out);
    const auto stats = compress(trickle, sink, lz::DEFAULT_LZ_CONFIG);
    ASSERT_TRUE(stats);
    // How the reads split the input must not show in the stream.
    EXPECT_EQ(out, expected);
    EXPECT_EQ(stats.value(), (CodecStats{input.size(), expected.size()}));

    tavrix_test::ScriptedSource failing(input, 1000, 5000);
    Bytes partial;
    VectorSink partial_sink(partial);
    const auto failed = compress(failing, partial_sink, lz::DEFAULT_LZ_CONFIG);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().display(), "disk on fire");

    // The input gives four writes, so each value makes a different one fail: 0 the header, 3 the
    // terminator. A value of 4 would let compress succeed, and an encoder that merged writes would
    // break the case for 3.
    for (std::size_t allowed : {0u, 1u, 2u, 3u}) {  // header, length field, block, terminator
        MemorySource source(input);
        FailingSink bad(allowed);
        const auto r = compress(source, bad, lz::DEFAULT_LZ_CONFIG);
        ASSERT_FALSE(r) << allowed;
        EXPECT_EQ(r.error().kind(), IoErrorKind::PermissionDenied);
        EXPECT_EQ(r.error().display(), "permission denied");
    }
    MemorySource source(expected);
    // The input is not empty, so decoding has to write at least once, and that first write is
    // refused.
    FailingSink bad(0);
    const auto r = decompress(source, bad);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), IoErrorKind::PermissionDenied);
}

// A source that reports the end of its data once and then has more after all.
class HiccupSource final : public ByteSource {
public:
    // Only pointers are kept, so both vectors must outlive the source.
    HiccupSource(const Bytes& a, const Bytes& b) : parts_{&a, &b} {}
    IoResult<std::size_t> read(std::span<std::uint8_t> buf) override {
        if (part_ >= 2) return std::size_t{0};
        const Bytes& p = *parts_[part_];
        const std::size_t n = std::min(buf.size(), p.size() - pos_);
        std::copy_n(p.begin() + static_cast<std::ptrdiff_t>(pos_), n, buf.begin());
        pos_ += n;
        // An exhausted part gives one read of 0 and moves on to the next. With parts of 3000 and
        // 2000 bytes and a large buffer, the reads return 3000, 0, 2000, 0, and then 0 for good.
        // An empty buffer would also count as the end of a part, so callers must pass room for at
        // least one byte.
        if (n == 0) {
            ++part_;
            pos_ = 0;
        }
        return n;
    }
    IoResult<void> read_exact(std::span<std::uint8_t>) override {
        // An error instead of data makes the test fail if compress ever takes this path.
        return unexpected(IoError(IoErrorKind::Other, "not used by compress"));
    }

private:
    const Bytes* parts_[2];
    // `part_` reaches 2 once both parts are used up; `pos_` is the offset within the current part.
    std::size_t part_ = 0, pos_ = 0;
};

// A read of 0 ends the input, also from a source that has more after all: data after a partial
// window could only be coded after a slide that no decoder makes, so it is not read. The stream
// is that of the data before the 0, and it decodes.
TEST(Stream, AReadOfZeroEndsTheInput) {
    const Bytes a = tavrix_test::text_like(3000, 10);
    const Bytes b = tavrix_test::text_like(2000, 11);
    HiccupSource source(a, b);
    Bytes out;
    VectorSink sink(out);
    const auto stats = compress(source, sink, lz::DEFAULT_LZ_CONFIG);
    ASSERT_TRUE(stats);
    // 3000 bytes, not 5000: the second part must never reach the encoder.
    EXPECT_EQ(stats.value().uncompressed_bytes, a.size());
    EXPECT_TRUE(tavrix_test::same_bytes(out, tavrix_test::compress_bytes(a)));
    Bytes back;
    MemorySource in(out);
    VectorSink back_sink(back);
    ASSERT_TRUE(decompress(in, back_sink));
    EXPECT_TRUE(tavrix_test::same_bytes(back, a));
}

TEST(Stream, MemorySourceReadExactConsumesNothingWhenShort) {
    const Bytes data = {1, 2, 3};
    MemorySource source(data);
    std::array<std::uint8_t, 4> four{};
    const auto r = source.read_exact(four);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().display(), "failed to fill whole buffer");
    std::array<std::uint8_t, 3> three{};
    // The three bytes are still there only if the failed request for four left the read position
    // alone.
    ASSERT_TRUE(source.read_exact(three));
    EXPECT_EQ(three, (std::array<std::uint8_t, 3>{1, 2, 3}));
}

}  // namespace
}  // namespace lumo
