// The operation runner: the four operations' steps, their console lines and their fatal stops.
#include "runner.h"

#include <array>
#include <charconv>
#include <chrono>
#include <optional>
#include <string_view>
#include <vector>

#include "lumo/lumo/lumo.h"
#include "lumo/lz/lz_config.h"
#include "concat.h"

namespace tavrix {
namespace {

using Clock = std::chrono::steady_clock;

void print(std::string_view line) {
    platform::write_stdout(line);
}

// Ends the run after a failed file step. Standard output is written unbuffered, so every
// line printed before this report is already out and stays ahead of it.
int fatal(std::string_view message, const platform::FileError& error) {
    std::string report = "tavrix: ";
    report += message;
    report += ": ";
    report += file_error_diagnostic(error);
    report += '\n';
    platform::write_stderr(report);
    return FATAL_STATUS;
}

// Whole seconds and nanoseconds since `start`, as one double; never negative.
double seconds_since(Clock::time_point start) {
    const auto elapsed = Clock::now() - start;
    const std::uint64_t ns = elapsed.count() > 0
                                 ? static_cast<std::uint64_t>(
                                       std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed).count())
                                 : 0;
    const std::uint64_t whole = ns / 1'000'000'000;
    const std::uint64_t nanos = ns % 1'000'000'000;
    return static_cast<double>(whole) + static_cast<double>(nanos) / 1'000'000'000.0;
}

void print_timing(std::string_view operation, Clock::time_point start) {
    std::string line(operation);
    line += " Success! took ";
    line += format_seconds(seconds_since(start));
    line += " seconds.\n";
    print(line);
}

enum class Codec { Compress, Decompress };

// Runs the codec over `input`, appending to `output`. Returns the codec's error, if any;
// whatever the codec appended before an error stays in `output`.
std::optional<lumo::IoError> run_codec(Codec codec, std::span<const std::uint8_t> input,
                                       std::vector<std::uint8_t>& output) {
    lumo::MemorySource source(input);
    lumo::VectorSink sink(output);
    // Room for the usual output up front, so that the buffer is not copied again and again
    // as it grows: a stream is hardly larger than incompressible input, and most data
    // expands less than sixfold. Reserved pages that are never written cost no memory.
    output.reserve(codec == Codec::Compress ? input.size() + input.size() / 8 + 65536
                                            : input.size() * 6 + 65536);
    lumo::IoResult<lumo::CodecStats> result = codec == Codec::Compress
                                                  ? lumo::compress(source, sink, lumo::lz::DEFAULT_LZ_CONFIG)
                                                  : lumo::decompress(source, sink);
    if (!result) {
        return std::move(result).error();
    }
    return std::nullopt;
}

void print_codec_error(const lumo::IoError& error) {
    print(concat("Err:", error.display(), "\n"));
}

// The password bytes to combine with, or nothing when the password step is skipped.
// A password given as an empty string counts as no password: with zero bytes there is
// nothing to combine with (i mod 0 has no value), and to the user an empty password
// means none, so the data passes unchanged and "password is empty" is printed.
std::optional<std::span<const std::uint8_t>> password_bytes(const Operation& op) {
    if (!op.password || op.password->empty()) {
        return std::nullopt;
    }
    return std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(op.password->data()),
                                         op.password->size());
}

// Compress and Decompress: the timed span is the read and the codec; the timing line
// comes before the output file is written.
int run_plain(const Operation& op, Codec codec, std::string_view name, std::string_view write_error,
              Clock::time_point start, const std::vector<std::uint8_t>& input) {
    std::vector<std::uint8_t> output;
    if (const std::optional<lumo::IoError> error = run_codec(codec, input, output)) {
        print_codec_error(*error);
    } else {
        print_timing(name, start);
    }
    if (auto written = platform::write_file(op.output, output); !written) {
        return fatal(write_error, written.error());
    }
    return 0;
}

int run_encrypt(const Operation& op, Clock::time_point start, const std::vector<std::uint8_t>& input) {
    std::vector<std::uint8_t> output;
    if (const std::optional<lumo::IoError> error = run_codec(Codec::Compress, input, output)) {
        print_codec_error(*error);
    } else {
        print("Success!\n");
    }
    if (const auto password = password_bytes(op)) {
        apply_password(output, *password);
    } else {
        print("password is empty\n");
    }
    if (auto written = platform::write_file(op.output, output); !written) {
        return fatal("write encrypt file error", written.error());
    }
    print_timing("Encrypt", start);
    return 0;
}

int run_decrypt(const Operation& op, Clock::time_point start, std::vector<std::uint8_t>& input) {
    if (const auto password = password_bytes(op)) {
        apply_password(input, *password);
    } else {
        print("password is empty\n");
    }
    std::vector<std::uint8_t> output;
    if (const std::optional<lumo::IoError> error = run_codec(Codec::Decompress, input, output)) {
        print_codec_error(*error);
    } else {
        print("Success!\n");
    }
    if (auto written = platform::write_file(op.output, output); !written) {
        return fatal("write decrypt file error", written.error());
    }
    print_timing("Decrypt", start);
    return 0;
}

const char* kind_name(platform::OsErrorKind kind) {
    using platform::OsErrorKind;
    switch (kind) {
        case OsErrorKind::NotFound:
            return "NotFound";
        case OsErrorKind::PermissionDenied:
            return "PermissionDenied";
        case OsErrorKind::AlreadyExists:
            return "AlreadyExists";
        case OsErrorKind::IsADirectory:
            return "IsADirectory";
        case OsErrorKind::NotADirectory:
            return "NotADirectory";
        case OsErrorKind::InvalidFilename:
            return "InvalidFilename";
        case OsErrorKind::StorageFull:
            return "StorageFull";
        case OsErrorKind::ReadOnlyFilesystem:
            return "ReadOnlyFilesystem";
        case OsErrorKind::OutOfMemory:
            return "OutOfMemory";
        case OsErrorKind::Other:
            break;
    }
    return "Other";
}

}  // namespace

int run_operation(const Operation& op) {
    const Clock::time_point start = Clock::now();
    // The input is read completely before the output is opened, so the output path may
    // name the input file itself.
    auto input = platform::read_file(op.input);
    if (!input) {
        return fatal("could't not read file", input.error());
    }
    switch (op.kind) {
        case OperationKind::Compress:
            return run_plain(op, Codec::Compress, "Compress", "write compressed file error", start, input.value());
        case OperationKind::Decompress:
            return run_plain(op, Codec::Decompress, "Decompress", "write uncompressed file error", start,
                             input.value());
        case OperationKind::Encrypt:
            return run_encrypt(op, start, input.value());
        case OperationKind::Decrypt:
            return run_decrypt(op, start, input.value());
    }
    return 0;
}

void apply_password(std::span<std::uint8_t> buffer, std::span<const std::uint8_t> password) {
    if (buffer.empty() || password.empty()) {
        return;
    }
    std::size_t k = 0;
    for (std::uint8_t& byte : buffer) {
        byte ^= password[k];
        if (++k == password.size()) {
            k = 0;
        }
    }
}

std::string format_seconds(double seconds) {
    // The fixed format of to_chars without a precision is the shortest text that reads
    // back exactly, never with an exponent; the largest double needs 309 digits, the
    // smallest subnormal 326 characters.
    std::array<char, 400> text{};
    const auto [end, ec] = std::to_chars(text.data(), text.data() + text.size(), seconds, std::chars_format::fixed);
    if (ec != std::errc()) {
        return "0";
    }
    return std::string(text.data(), end);
}

std::string file_error_diagnostic(const platform::FileError& error) {
    std::string text = kind_name(error.kind);
    if (error.code != 0) {
        text += concat(" (os error ", std::to_string(error.code), ": ", error.message, ")");
    } else if (!error.message.empty()) {
        text += concat(": ", error.message);
    }
    return text;
}

}  // namespace tavrix
