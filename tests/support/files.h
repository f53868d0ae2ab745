// File and codec helpers for tests: the shared test-data folder, whole-file reads, and
// compress and decompress between byte vectors.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "lumo/lumo/lumo.h"

namespace tavrix_test {

// The folder with the public corpus, the reference streams and the command-line transcripts,
// beside the project; the environment variable TAVRIX_SHARED_DIR overrides the path fixed at
// build time. Tests that need it fail, naming the path, when it is missing.
std::filesystem::path shared_dir();

// The whole file, or nothing when it cannot be read.
std::vector<std::uint8_t> read_file(const std::filesystem::path& path);

// A row of a recorded-stream table (../shared/corpus/EXPECTED.tsv, ../shared/multiwindow/
// EXPECTED.tsv): a path, the input's size and SHA-256, the stream's size and SHA-256.
struct RecordedRow {
    std::string path;
    std::uint64_t input_size = 0;
    std::string input_sha;
    std::uint64_t stream_size = 0;
    std::string stream_sha;
};

// Every row of such a table, in its order; none when it cannot be read.
std::vector<RecordedRow> recorded_rows(const std::filesystem::path& table);

// Compresses in memory; aborts on an error (memory sources and sinks have none).
std::vector<std::uint8_t> compress_bytes(std::span<const std::uint8_t> data,
                                         const lumo::lz::LzConfig& config = lumo::lz::DEFAULT_LZ_CONFIG);

// Decompresses a stream; returns the output and the error text ("" on success).
std::pair<std::vector<std::uint8_t>, std::string> decompress_bytes(std::span<const std::uint8_t> stream);

}  // namespace tavrix_test
