// Helpers shared by the command-line tests: locations, temporary folders, files, base64,
// the masking of timing figures and the reference's PARSED line.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "cli.h"
#include "platform.h"
#include "support/files.h"

namespace tavrix::test {

// The test data, with the reference transcripts (see support/files.h).
using tavrix_test::data_dir;

// The tavrix executable under test.
std::string tavrix_exe();

// A fresh empty folder, removed with everything in it at the end of the test.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(std::string_view name) const { return path_ / name; }

private:
    std::filesystem::path path_;
};

std::string read_bytes(const std::filesystem::path& file);
void write_bytes(const std::filesystem::path& file, std::string_view bytes);

std::string base64_decode(std::string_view text);

// Replaces the figure of every "took N seconds." with "took T seconds.", after checking
// that each figure is a plain decimal number (digits, at most one point, no exponent);
// a figure of any other form is left in place so that the comparison fails.
std::string mask_timing(const std::string& text);

// An OS string from bytes. Bytes that are not UTF-8 only make sense on POSIX; on Windows
// the bytes are UTF-8, and the three-byte form of a surrogate (ED A0 80 for U+D800) gives
// that lone UTF-16 unit, the Windows form of an argument that is not valid text.
platform::OsString os(std::string_view bytes);

// A report as the real executable prints it. Usage lines name the program after its
// executable file: tavrix on POSIX, tavrix.exe on Windows (the transcripts show the former).
std::string as_printed_by_executable(std::string text);

// The argument vector for parse_command_line: `args` after the program name "tavrix".
std::vector<platform::OsString> command_line(const std::vector<std::string>& args);

// Names the cases of a parameterised test after their `name` field.
struct CaseName {
    template <class Case>
    std::string operator()(const ::testing::TestParamInfo<Case>& param_info) const {
        return param_info.param.name;
    }
};

// The reference's one-line rendering of a parse result:
// PARSED kind=... input="..." output="..." password=none|absent|"..." input_hex=... output_hex=...
std::string parsed_line(const Operation& op);

}  // namespace tavrix::test
