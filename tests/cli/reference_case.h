// The command-line reference transcripts: one JSON file per command line with its expected output.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tavrix::test {

struct ReferenceCase {
    std::string name;               // "compress_long_help"
    std::vector<std::string> args;  // the arguments after the program name, as bytes
    bool accepted = false;          // the command line parses into an operation
    std::optional<std::string> input;   // accepted cases: the parsed input path's bytes
    std::optional<std::string> output;  // accepted cases: the parsed output path's bytes
    int status = 0;
    std::string out;  // expected standard output
    std::string err;  // expected standard error
};

// Reads one transcript. Throws std::runtime_error when a field is missing or malformed.
ReferenceCase load_reference_case(const std::filesystem::path& file);

// All transcripts in `dir` (the *.json files), sorted by name; none when `dir` is missing.
std::vector<ReferenceCase> load_reference_cases(const std::filesystem::path& dir);

}  // namespace tavrix::test
