// File and codec helpers for tests.
#include "support/files.h"

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>

namespace tavrix_test {

std::filesystem::path shared_dir() {
    if (const char* env = std::getenv("TAVRIX_SHARED_DIR"); env != nullptr && *env != '\0') {
        return env;
    }
    return TAVRIX_SHARED_DIR;
}

std::vector<std::uint8_t> read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::vector<RecordedRow> recorded_rows(const std::filesystem::path& table) {
    std::vector<RecordedRow> rows;
    std::ifstream in(table);
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty()) continue;
        std::istringstream fields(line);
        RecordedRow r;
        std::getline(fields, r.path, '\t');
        fields >> r.input_size >> r.input_sha >> r.stream_size >> r.stream_sha;
        rows.push_back(std::move(r));
    }
    return rows;
}

std::vector<std::uint8_t> compress_bytes(std::span<const std::uint8_t> data, const lumo::lz::LzConfig& config) {
    std::vector<std::uint8_t> out;
    lumo::MemorySource source(data);
    lumo::VectorSink sink(out);
    if (!lumo::compress(source, sink, config)) std::abort();
    return out;
}

std::pair<std::vector<std::uint8_t>, std::string> decompress_bytes(std::span<const std::uint8_t> stream) {
    std::vector<std::uint8_t> out;
    lumo::MemorySource source(stream);
    lumo::VectorSink sink(out);
    const auto r = lumo::decompress(source, sink);
    return {std::move(out), r ? std::string() : r.error().display()};
}

}  // namespace tavrix_test
