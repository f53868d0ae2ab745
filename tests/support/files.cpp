// File and codec helpers for tests.
#include "support/files.h"

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>

namespace tavrix_test {

// Loads test inputs and tables of expected results from disk, and runs the codec between byte
// vectors. Lookups of test data resolve their path against one directory and throw if the file
// cannot be opened, while the plain read takes its path as given and yields an empty vector
// instead. The codec helpers each wrap a span as source and a local vector as sink.
std::filesystem::path data_dir() { return TAVRIX_TEST_DATA_DIR; }

namespace {
[[noreturn]] void missing(const std::filesystem::path& path) {
    throw std::runtime_error("test data not found or unreadable: " + path.string());
}
}  // namespace

std::vector<std::uint8_t> read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    // Stream buffer iterators copy raw bytes; formatted extraction with >> would skip whitespace
    // values.
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::vector<std::uint8_t> read_data(const std::filesystem::path& relative) {
    const std::filesystem::path path = data_dir() / relative;
    std::ifstream in(path, std::ios::binary);
    if (!in) missing(path);
    std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    if (in.bad()) missing(path);
    return bytes;
}

std::vector<RecordedRow> recorded_rows(const std::filesystem::path& table) {
    std::vector<RecordedRow> rows;
    const std::filesystem::path path = data_dir() / table;
    std::ifstream in(path);
    if (!in) missing(path);
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty()) continue;
        std::istringstream fields(line);
        RecordedRow r;
        // Only the path is split at the tab, so it may contain spaces; >> then splits the other
        // four fields at any whitespace.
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
    // Stops here so that a partial stream is never returned as a whole one.
    if (!lumo::compress(source, sink, config)) std::abort();
    return out;
}

std::pair<std::vector<std::uint8_t>, std::string> decompress_bytes(std::span<const std::uint8_t> stream) {
    std::vector<std::uint8_t> out;
    lumo::MemorySource source(stream);
    lumo::VectorSink sink(out);
    const auto r = lumo::decompress(source, sink);
    // The vector is returned on failure too, so the text, not an empty vector, tells an error from
    // empty output.
    return {std::move(out), r ? std::string() : r.error().display()};
}

}  // namespace tavrix_test
