// The corpus: every file compresses to exactly its recorded stream and decompresses back.
#include <gtest/gtest.h>

#include "lumo/lumo/lumo.h"
#include "support/files.h"
#include "support/sha256.h"
#include "support/same_bytes.h"

namespace {

using ExpectedRow = tavrix_test::RecordedRow;

std::vector<ExpectedRow> expected_rows() { return tavrix_test::recorded_rows("corpus/EXPECTED.tsv"); }

TEST(Corpus, EveryFileGivesItsRecordedStreamAndRoundTrips) {
    const auto rows = expected_rows();
    ASSERT_EQ(rows.size(), 40u);
    for (const ExpectedRow& row : rows) {
        SCOPED_TRACE(row.path);
        const auto input = tavrix_test::read_data("corpus" / std::filesystem::path(row.path));
        ASSERT_EQ(input.size(), row.input_size);
        const auto stream = tavrix_test::compress_bytes(input);
        EXPECT_EQ(stream.size(), row.stream_size);
        EXPECT_EQ(tavrix_test::sha256_hex(stream), row.stream_sha);
        const auto [output, error] = tavrix_test::decompress_bytes(stream);
        EXPECT_EQ(error, "");
        EXPECT_TRUE(tavrix_test::same_bytes(output, input));
    }
}

// Blocks written on a second thread behind the parse, or one after another on one: the same
// stream. The default path above takes the second thread only for inputs of several blocks.
TEST(Corpus, OneAndTwoEncoderThreadsGiveTheRecordedStream) {
    const auto rows = expected_rows();
    ASSERT_EQ(rows.size(), 40u);
    for (const ExpectedRow& row : rows) {
        SCOPED_TRACE(row.path);
        const auto input = tavrix_test::read_data("corpus" / std::filesystem::path(row.path));
        for (const auto threads : {lumo::EncoderThreads::One, lumo::EncoderThreads::Two}) {
            std::vector<std::uint8_t> stream;
            lumo::MemorySource source(input);
            lumo::VectorSink sink(stream);
            const auto stats = lumo::compress(source, sink, lumo::lz::DEFAULT_LZ_CONFIG, threads);
            ASSERT_TRUE(stats);
            EXPECT_EQ(stats.value(), (lumo::CodecStats{input.size(), stream.size()}));
            EXPECT_EQ(tavrix_test::sha256_hex(stream), row.stream_sha)
                << (threads == lumo::EncoderThreads::One ? "one thread" : "two threads");
        }
    }
}

// The full reference streams, compared byte by byte so that a difference shows where it starts.
TEST(Corpus, ReferenceStreamsMatchByteForByte) {
    const std::filesystem::path dir = tavrix_test::data_dir() / "corpus-expected";
    ASSERT_TRUE(std::filesystem::is_directory(dir)) << "reference streams not found under " << dir;
    int checked = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        if (entry.path().extension() != ".tvx") continue;
        SCOPED_TRACE(entry.path().filename().string());
        std::string name = entry.path().stem().string();
        const auto cut = name.find('_');
        ASSERT_NE(cut, std::string::npos);
        name[cut] = '/';
        const auto input = tavrix_test::read_data("corpus" / std::filesystem::path(name));
        const auto expected = tavrix_test::read_data(entry.path().lexically_relative(tavrix_test::data_dir()));
        const auto stream = tavrix_test::compress_bytes(input);
        EXPECT_TRUE(tavrix_test::same_bytes(stream, expected));
        ++checked;
    }
    EXPECT_GE(checked, 6);
}

}  // namespace
