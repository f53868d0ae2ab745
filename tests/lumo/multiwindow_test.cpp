// An input of four windows: every window slide of the encoder and the decoder against a
// stream that an independent implementation of the format recorded. A slide that keeps the
// wrong bytes as history still decodes its own streams, so only a recorded stream of an input
// longer than one window shows it.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "lumo/lumo/lumo.h"
#include "lumo/lz/lz_format.h"
#include "support/files.h"
#include "support/sha256.h"

namespace lumo {
// How a failing case names its parameter.
void PrintTo(EncoderThreads threads, std::ostream* os) {
    *os << (threads == EncoderThreads::One   ? "one encoder thread"
            : threads == EncoderThreads::Two ? "two encoder threads"
                                             : "encoder threads by the machine");
}
}  // namespace lumo

namespace {

using tavrix_test::shared_dir;

// The recorded row of ../shared/multiwindow/EXPECTED.tsv, or an empty one when it is missing.
using Expected = tavrix_test::RecordedRow;

Expected expected_row() {
    const auto rows = tavrix_test::recorded_rows(shared_dir() / "multiwindow" / "EXPECTED.tsv");
    return rows.empty() ? Expected{} : rows.front();
}

// The input that ../shared/multiwindow/make.sh writes, built here so that no shell is needed
// (the Windows tests run it too): every corpus file except the notes (*.md, *.tsv), in the
// byte order of its path, then the first REPEATED bytes of that again.
std::vector<std::uint8_t> multiwindow_input() {
    constexpr std::size_t REPEATED = 20'000'000;
    const std::filesystem::path corpus = shared_dir() / "corpus";
    if (!std::filesystem::is_directory(corpus)) return {};
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(corpus)) {
        if (entry.symlink_status().type() != std::filesystem::file_type::regular) continue;
        const std::filesystem::path name = entry.path().filename();
        if (name.extension() == ".md" || name.extension() == ".tsv") continue;
        const std::u8string rel = entry.path().lexically_relative(corpus).generic_u8string();
        names.emplace_back(rel.begin(), rel.end());
    }
    std::sort(names.begin(), names.end());
    std::vector<std::uint8_t> data;
    for (const std::string& name : names) {
        const auto bytes = tavrix_test::read_file(corpus / std::filesystem::path(std::u8string(name.begin(), name.end())));
        data.insert(data.end(), bytes.begin(), bytes.end());
    }
    if (data.size() < REPEATED) return {};
    data.insert(data.end(), data.begin(), data.begin() + REPEATED);
    return data;
}

class Multiwindow : public ::testing::TestWithParam<lumo::EncoderThreads> {
protected:
    static void SetUpTestSuite() {
        expected_ = new Expected(expected_row());
        input_ = new std::vector<std::uint8_t>(multiwindow_input());
    }
    static void TearDownTestSuite() {
        delete expected_;
        delete input_;
    }
    void SetUp() override {
        ASSERT_GT(expected_->input_size, 3u * lumo::lz::WINDOW_SIZE)
            << "multiwindow/EXPECTED.tsv not found under " << shared_dir();
        ASSERT_EQ(input_->size(), expected_->input_size) << "corpus not found under " << shared_dir();
        ASSERT_EQ(tavrix_test::sha256_hex(*input_), expected_->input_sha) << "the input is not the recorded one";
    }

    static Expected* expected_;
    static std::vector<std::uint8_t>* input_;
};

Expected* Multiwindow::expected_ = nullptr;
std::vector<std::uint8_t>* Multiwindow::input_ = nullptr;

// Three slides in the encoder, three in the decoder: the stream is the recorded one byte for
// byte, and it decodes to the input again.
TEST_P(Multiwindow, GivesTheRecordedStreamAndDecodesBack) {
    std::vector<std::uint8_t> stream;
    lumo::MemorySource source(*input_);
    lumo::VectorSink sink(stream);
    const auto stats = lumo::compress(source, sink, lumo::lz::DEFAULT_LZ_CONFIG, GetParam());
    ASSERT_TRUE(stats);
    EXPECT_EQ(stats.value(), (lumo::CodecStats{input_->size(), stream.size()}));
    EXPECT_EQ(stream.size(), expected_->stream_size);
    EXPECT_EQ(tavrix_test::sha256_hex(stream), expected_->stream_sha);

    const auto [output, error] = tavrix_test::decompress_bytes(stream);
    EXPECT_EQ(error, "");
    ASSERT_EQ(output.size(), input_->size());
    const auto diff = std::mismatch(output.begin(), output.end(), input_->begin());
    EXPECT_EQ(diff.first, output.end()) << "first wrong byte at " << (diff.first - output.begin());
}

INSTANTIATE_TEST_SUITE_P(EncoderThreads, Multiwindow,
                         ::testing::Values(lumo::EncoderThreads::One, lumo::EncoderThreads::Two),
                         [](const ::testing::TestParamInfo<lumo::EncoderThreads>& param_info) {
                             return std::string(param_info.param == lumo::EncoderThreads::One ? "One" : "Two");
                         });

}  // namespace
