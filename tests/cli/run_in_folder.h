// A fixture for tests of the real executable on files in a temporary folder.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "lumo/lumo/lumo.h"
#include "lumo/lz/lz_config.h"
#include "run_process.h"
#include "test_support.h"

namespace tavrix::test {

class RunInFolder : public ::testing::Test {
protected:
    // Runs tavrix in the folder, so that the tests name files by relative paths.
    ProcessResult tavrix(const std::vector<std::string>& args, ProcessOptions options = {}) const {
        std::vector<std::string> argv{"tavrix"};
        argv.insert(argv.end(), args.begin(), args.end());
        options.cwd = utf8(dir.path());
        return run_process(tavrix_exe(), argv, options);
    }

    // Names are given as the command line gives them (UTF-8 on Windows).
    std::filesystem::path at(const std::string& name) const { return dir.path() / os(name); }
    void put(const std::string& name, std::string_view content) const { write_bytes(at(name), content); }
    std::string file(const std::string& name) const { return read_bytes(at(name)); }
    bool exists(const std::string& name) const { return std::filesystem::exists(at(name)); }

    // Every name in `folder` (the test's own when empty), sorted: a temporary file left
    // behind shows up here.
    std::vector<std::string> names(const std::string& folder = "") const {
        std::vector<std::string> all;
        for (const auto& entry : std::filesystem::directory_iterator(folder.empty() ? dir.path() : at(folder))) {
            all.push_back(utf8(entry.path().filename()));
        }
        std::sort(all.begin(), all.end());
        return all;
    }

    static std::string utf8(const std::filesystem::path& p) {
        const std::u8string text = p.u8string();
        return std::string(text.begin(), text.end());
    }

    TempDir dir;
};

// The codec called directly, independent of the runner, to know what the files must hold.
inline std::string lumo_compress(std::string_view data) {
    std::vector<std::uint8_t> out;
    lumo::MemorySource source(std::span(reinterpret_cast<const std::uint8_t*>(data.data()), data.size()));
    lumo::VectorSink sink(out);
    const auto result = lumo::compress(source, sink, lumo::lz::DEFAULT_LZ_CONFIG);
    if (!result) {
        throw std::runtime_error("compress failed: " + result.error().display());
    }
    return std::string(out.begin(), out.end());
}

// What the codec makes of `stream`: the bytes it wrote, and its error text if it failed.
struct Decoded {
    std::string data;
    std::string error;  // empty after a success
};

inline Decoded lumo_decompress(std::string_view stream) {
    std::vector<std::uint8_t> out;
    lumo::MemorySource source(std::span(reinterpret_cast<const std::uint8_t*>(stream.data()), stream.size()));
    lumo::VectorSink sink(out);
    const auto result = lumo::decompress(source, sink);
    return {std::string(out.begin(), out.end()), result ? std::string() : result.error().display()};
}

inline std::string xor_with(std::string data, std::string_view password) {
    for (std::size_t i = 0; i < data.size(); ++i) {
        data[i] = static_cast<char>(data[i] ^ password[i % password.size()]);
    }
    return data;
}

}  // namespace tavrix::test
