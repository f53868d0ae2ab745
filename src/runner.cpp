// The operation runner: the four operations' steps, their console lines and their fatal stops.
#include "runner.h"

#include <array>
#include <new>
#include <charconv>
#include <chrono>
#include <optional>
#include <string_view>
#include <vector>

#include "concat.h"
#include "file_stream.h"
#include "lumo/lumo/lumo.h"
#include "lumo/lz/lz_config.h"
#include "progress.h"

namespace tavrix {
namespace {

using Clock = std::chrono::steady_clock;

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

// The password bytes to combine with; empty when the password step is skipped.
// A password given as an empty string counts as no password: with zero bytes there is
// nothing to combine with (i mod 0 has no value), and to the user an empty password
// means none, so the data passes unchanged and "password is empty" is printed.
PasswordBytes password_bytes(const Operation& op) {
    if (!op.password) {
        return {};
    }
    return {reinterpret_cast<const std::uint8_t*>(op.password->data()), op.password->size()};
}

// What one operation does besides running the codec.
struct Steps {
    bool compress;                // compress or decompress
    bool password_on_input;       // decrypt: combine the input before the codec reads it
    bool password_on_output;      // encrypt: combine the stream as the codec writes it
    std::string_view name;        // in the timing line
    std::string_view progress;    // in the status line
    std::string_view write_error; // the fatal stop of a failed write
};

Steps steps_of(OperationKind kind) {
    switch (kind) {
        case OperationKind::Compress:
            return {true, false, false, "Compress", "compress", "write compressed file error"};
        case OperationKind::Decompress:
            return {false, false, false, "Decompress", "decompress", "write uncompressed file error"};
        case OperationKind::Encrypt:
            return {true, false, true, "Encrypt", "encrypt", "write encrypt file error"};
        case OperationKind::Decrypt:
            return {false, true, false, "Decrypt", "decrypt", "write decrypt file error"};
    }
    return {true, false, false, "Compress", "compress", "write compressed file error"};
}

// One run: the console, the status line and the fatal stops.
class Run {
public:
    explicit Run(Clock::time_point start) : start_(start) {}

    void print(std::string_view line) {
        if (progress_ != nullptr) {
            progress_->clear();
        }
        platform::write_stdout(line);
    }

    // Ends the run after a failed file step. Standard output is written unbuffered, so every
    // line printed before this report is already out and stays ahead of it.
    int fatal(std::string_view message, const platform::FileError& error) {
        if (progress_ != nullptr) {
            progress_->clear();
        }
        platform::write_stderr(concat("tavrix: ", message, ": ", file_error_diagnostic(error), "\n"));
        return FATAL_STATUS;
    }

    void print_timing(std::string_view operation) {
        print(concat(operation, " Success! took ", format_seconds(seconds_since(start_)), " seconds.\n"));
    }

    void show_progress(Progress* progress) { progress_ = progress; }

    Clock::time_point start() const { return start_; }

private:
    Clock::time_point start_;
    Progress* progress_ = nullptr;
};

// The four operations share one course:
//   open the input            (failure: "could't not read file")
//   decrypt: the password line when there is no password
//   create the output         (failure: the write message)
//   run the codec from the input file to the output file, the password step on the fly,
//   and write the rest of the output; a failed read or write of a file is a fatal stop,
//   any other codec failure an "Err:" line
//   encrypt, decrypt: "Success!" after a codec success; encrypt: the password line
//   close the input and put the output in place (failure: the write message)
//   the timing line (compress, decompress: only after a codec success)
// A fatal stop leaves the output path as it was: the temporary file goes with the
// OutputFile. After an "Err:" line the output still gets what was decoded before it.
int run_steps(const Operation& op, Clock::time_point start) {
    Run run(start);
    const Steps steps = steps_of(op.kind);
    const bool encrypting = op.kind == OperationKind::Encrypt || op.kind == OperationKind::Decrypt;

    auto input = platform::InputFile::open(op.input);
    if (!input) {
        return run.fatal("could't not read file", input.error());
    }
    const PasswordBytes password = password_bytes(op);
    if (steps.password_on_input && password.empty()) {
        run.print("password is empty\n");
    }
    auto output = platform::OutputFile::create(op.output, input.value().stamp());
    if (!output) {
        return run.fatal(steps.write_error, output.error());
    }

    FileSource source(input.value(), steps.password_on_input ? password : PasswordBytes());
    FileSink sink(output.value(), steps.password_on_output ? password : PasswordBytes());
    Progress progress(steps.progress, &source.position(), input.value().size(), run.start(),
                      platform::stderr_is_terminal());
    source.set_progress(&progress);
    sink.set_progress(&progress);
    run.show_progress(&progress);

    const lumo::IoResult<lumo::CodecStats> coded = steps.compress
                                                       ? lumo::compress(source, sink, lumo::lz::DEFAULT_LZ_CONFIG)
                                                       : lumo::decompress(source, sink);
    if (!coded) {
        if (source.error()) {
            return run.fatal("could't not read file", *source.error());
        }
    }
    // The rest of the output is written before any line tells how the codec did, so that
    // no line claims a success that a full disk then takes back.
    if (auto flushed = sink.flush(); !flushed) {
        return run.fatal(steps.write_error, flushed.error());
    }
    if (!coded) {
        run.print(concat("Err:", coded.error().display(), "\n"));
    } else if (encrypting) {
        run.print("Success!\n");
    }
    if (steps.password_on_output && password.empty()) {
        run.print("password is empty\n");
    }

    input.value().close();
    if (auto committed = output.value().commit(); !committed) {
        return run.fatal(steps.write_error, committed.error());
    }
    if (coded || encrypting) {
        run.print_timing(steps.name);
    }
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
    try {
        return run_steps(op, start);
    } catch (const std::bad_alloc&) {
        // Unwinding has closed the files, removed the temporary output and erased the
        // status line by now.
        return out_of_memory();
    }
}

int out_of_memory() {
    platform::write_stderr("tavrix: out of memory: the system refused a memory allocation that the run needs\n");
    return FATAL_STATUS;
}

void apply_password(std::span<std::uint8_t> buffer, std::span<const std::uint8_t> password) {
    combine_with_password(buffer, password, 0);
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
