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
#include "support/same_bytes.h"

namespace lumo {
// How a failing case names its parameter.
void PrintTo(EncoderThreads threads, std::ostream* os) {
    *os << (threads == EncoderThreads::One   ? "one encoder thread"
            : threads == EncoderThreads::Two ? "two encoder threads"
                                             : "encoder threads by the machine");
}
}  // namespace lumo

namespace {

// The recorded row of the test data's multiwindow/EXPECTED.tsv.
using Expected = tavrix_test::RecordedRow;

// The input that tests/data/multiwindow/make.sh writes, built here so that no shell is needed
// (the Windows tests run it too): every corpus file of the corpus table, in the byte order of
// its path, then the first REPEATED bytes of that again.
std::vector<std::uint8_t> multiwindow_input() {
    constexpr std::size_t REPEATED = 20'000'000;
    std::vector<std::string> names;
    for (const tavrix_test::RecordedRow& row : tavrix_test::recorded_rows("corpus/EXPECTED.tsv")) names.push_back(row.path);
    std::sort(names.begin(), names.end());
    std::vector<std::uint8_t> data;
    for (const std::string& name : names) {
        const auto bytes = tavrix_test::read_data("corpus" / std::filesystem::path(std::u8string(name.begin(), name.end())));
        data.insert(data.end(), bytes.begin(), bytes.end());
    }
    if (data.size() < REPEATED) return {};
    data.insert(data.end(), data.begin(), data.begin() + REPEATED);
    return data;
}

class Multiwindow : public ::testing::TestWithParam<lumo::EncoderThreads> {
protected:
    // Missing test data is reported by every test of the suite, naming the file.
    static void SetUpTestSuite() {
        try {
            const auto rows = tavrix_test::recorded_rows("multiwindow/EXPECTED.tsv");
            expected_ = new Expected(rows.empty() ? Expected{} : rows.front());
            input_ = new std::vector<std::uint8_t>(multiwindow_input());
        } catch (const std::exception& e) {
            setup_error_ = new std::string(e.what());
        }
    }
    static void TearDownTestSuite() {
        delete expected_;
        delete input_;
        delete setup_error_;
        expected_ = nullptr;
        input_ = nullptr;
        setup_error_ = nullptr;
    }
    void SetUp() override {
        if (setup_error_ != nullptr) FAIL() << *setup_error_;
        ASSERT_GT(expected_->input_size, 3u * lumo::lz::WINDOW_SIZE) << "multiwindow/EXPECTED.tsv has no row";
        ASSERT_EQ(input_->size(), expected_->input_size) << "the input is not the recorded one";
        ASSERT_EQ(tavrix_test::sha256_hex(*input_), expected_->input_sha) << "the input is not the recorded one";
    }

    static Expected* expected_;
    static std::vector<std::uint8_t>* input_;
    static std::string* setup_error_;
};

Expected* Multiwindow::expected_ = nullptr;
std::vector<std::uint8_t>* Multiwindow::input_ = nullptr;
std::string* Multiwindow::setup_error_ = nullptr;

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
    EXPECT_TRUE(tavrix_test::same_bytes(output, *input_));
}

INSTANTIATE_TEST_SUITE_P(EncoderThreads, Multiwindow,
                         ::testing::Values(lumo::EncoderThreads::One, lumo::EncoderThreads::Two),
                         [](const ::testing::TestParamInfo<lumo::EncoderThreads>& param_info) {
                             return std::string(param_info.param == lumo::EncoderThreads::One ? "One" : "Two");
                         });

}  // namespace
