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

// Compresses in memory; aborts on an error (memory sources and sinks have none).
std::vector<std::uint8_t> compress_bytes(std::span<const std::uint8_t> data,
                                         const lumo::lz::LzConfig& config = lumo::lz::DEFAULT_LZ_CONFIG);

// Decompresses a stream; returns the output and the error text ("" on success).
std::pair<std::vector<std::uint8_t>, std::string> decompress_bytes(std::span<const std::uint8_t> stream);

}  // namespace tavrix_test
