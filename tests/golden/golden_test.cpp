// The golden streams committed beside this file: each decodes to its original, and each
// original compresses to exactly its stream.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "support/files.h"
#include "support/same_bytes.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

// Holds the codec to files on disk in both directions. One test pairs the two directories by name;
// the others walk the originals only, so a stray stream shows up in the pairing test alone.
// Decoding and compressing are checked apart: if the compressor starts to emit different but still
// decodable bytes, only the compress test fails.
const fs::path GOLDEN_DIR = TAVRIX_GOLDEN_DIR;

// The originals, by name; each has its stream under streams/NAME.tvx.
std::vector<std::string> original_names() {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(GOLDEN_DIR / "originals")) {
        names.push_back(entry.path().filename().string());
    }
    // Directory iteration order is unspecified, so sorting keeps the order of names the same from
    // run to run.
    std::sort(names.begin(), names.end());
    return names;
}

Bytes read_whole(const fs::path& path) {
    // EXPECT rather than ASSERT, because gtest's fatal assertions need a function returning void;
    // a missing file is recorded and the read is still attempted.
    EXPECT_TRUE(fs::is_regular_file(path)) << path << " is missing";
    return tavrix_test::read_file(path);
}

using tavrix_test::same_bytes;

TEST(Golden, EveryOriginalHasItsStreamAndNothingElseIsThere) {
    // Stops here because iterating over a missing directory would throw.
    ASSERT_TRUE(fs::is_directory(GOLDEN_DIR / "originals")) << "golden originals not found under " << GOLDEN_DIR;
    const std::vector<std::string> names = original_names();
    // Without a minimum, an empty directory would let the loops in the other tests pass without
    // checking anything.
    EXPECT_GE(names.size(), 7u);
    std::vector<std::string> streams;
    for (const auto& entry : fs::directory_iterator(GOLDEN_DIR / "streams")) {
        streams.push_back(entry.path().filename().string());
    }
    std::sort(streams.begin(), streams.end());
    std::vector<std::string> expected;
    for (const std::string& name : names) expected.push_back(name + ".tvx");
    EXPECT_EQ(streams, expected);
}

TEST(Golden, EveryStreamDecodesToItsOriginal) {
    for (const std::string& name : original_names()) {
        SCOPED_TRACE(name);
        const Bytes original = read_whole(GOLDEN_DIR / "originals" / name);
        const auto [output, error] = tavrix_test::decompress_bytes(read_whole(GOLDEN_DIR / "streams" / (name + ".tvx")));
        EXPECT_EQ(error, "");
        EXPECT_TRUE(same_bytes(output, original));
    }
}

TEST(Golden, EveryOriginalCompressesToItsStream) {
    for (const std::string& name : original_names()) {
        SCOPED_TRACE(name);
        const Bytes stream = read_whole(GOLDEN_DIR / "streams" / (name + ".tvx"));
        EXPECT_TRUE(same_bytes(tavrix_test::compress_bytes(read_whole(GOLDEN_DIR / "originals" / name)), stream));
    }
}

}  // namespace
