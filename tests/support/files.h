// File helpers for tests: the shared test-data folder and whole-file reads.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "lumo/lumo/lumo.h"

namespace tavrix_test {

// The folder with the public corpus and reference streams, beside the project; the
// environment variable TAVRIX_SHARED_DIR overrides the path fixed at build time.
inline std::filesystem::path shared_dir() {
    if (const char* env = std::getenv("TAVRIX_SHARED_DIR"); env != nullptr && *env != '\0') {
        return env;
    }
    return TAVRIX_SHARED_DIR;
}

inline std::vector<std::uint8_t> read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline std::vector<std::uint8_t> compress_bytes(std::span<const std::uint8_t> data,
                                                const lumo::lz::LzConfig& config = lumo::lz::DEFAULT_LZ_CONFIG) {
    std::vector<std::uint8_t> out;
    lumo::MemorySource source(data);
    lumo::VectorSink sink(out);
    auto r = lumo::compress(source, sink, config);
    if (!r) std::abort();
    return out;
}

// Decompresses a stream; returns the output and the error text ("" on success).
inline std::pair<std::vector<std::uint8_t>, std::string> decompress_bytes(std::span<const std::uint8_t> stream) {
    std::vector<std::uint8_t> out;
    lumo::MemorySource source(stream);
    lumo::VectorSink sink(out);
    auto r = lumo::decompress(source, sink);
    return {std::move(out), r ? std::string() : r.error().display()};
}

}  // namespace tavrix_test
