// File and codec helpers for tests: the repository's test data, whole-file reads, and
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

// tests/data of the source tree: the public corpus with its recorded streams, the four-window
// input's recorded stream, and the command-line transcripts (tests/data/README.md).
std::filesystem::path data_dir();

// The whole file, or nothing when it cannot be read.
std::vector<std::uint8_t> read_file(const std::filesystem::path& path);

// A file of the test data (a path relative to data_dir()), whole. Throws std::runtime_error
// naming the file when it cannot be read, so that a test missing its data fails and says
// which file is missing instead of comparing against nothing.
std::vector<std::uint8_t> read_data(const std::filesystem::path& relative);

// A row of a recorded-stream table (corpus/EXPECTED.tsv, multiwindow/EXPECTED.tsv of the test
// data): a path, the input's size and SHA-256, the stream's size and SHA-256.
struct RecordedRow {
    std::string path;
    std::uint64_t input_size = 0;
    std::string input_sha;
    std::uint64_t stream_size = 0;
    std::string stream_sha;
};

// Every row of such a table (a path relative to data_dir()), in its order. Throws like
// read_data when the table cannot be read.
std::vector<RecordedRow> recorded_rows(const std::filesystem::path& table);

// Compresses in memory; aborts on an error (memory sources and sinks have none).
std::vector<std::uint8_t> compress_bytes(std::span<const std::uint8_t> data,
                                         const lumo::lz::LzConfig& config = lumo::lz::DEFAULT_LZ_CONFIG);

// Decompresses a stream; returns the output and the error text ("" on success).
std::pair<std::vector<std::uint8_t>, std::string> decompress_bytes(std::span<const std::uint8_t> stream);

}  // namespace tavrix_test
