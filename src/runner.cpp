// The operation runner: the four operations' steps, their console lines and their fatal stops.
#include "runner.h"

#include <algorithm>
#include <chrono>
#include <new>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "concat.h"
#include "file_stream.h"
#include "password.h"
#include "progress.h"
#include "run_text.h"
#include "tavrix/tavrix.h"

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

// What one operation does besides running the codec and its password step (password.h).
struct Steps {
    bool compress;                // compress or decompress
    std::string_view name;        // in the timing line
    std::string_view progress;    // in the status line
    std::string_view write_error; // the fatal stop of a failed write
};

Steps steps_of(OperationKind kind) {
    switch (kind) {
        case OperationKind::Compress:
            return {true, "Compress", "compress", "write compressed file error"};
        case OperationKind::Decompress:
            return {false, "Decompress", "decompress", "write uncompressed file error"};
        case OperationKind::Encrypt:
            return {true, "Encrypt", "encrypt", "write encrypt file error"};
        case OperationKind::Decrypt:
            return {false, "Decrypt", "decrypt", "write decrypt file error"};
    }
    return {true, "Compress", "compress", "write compressed file error"};
}

// The fatal stop of a failed read, in all four operations. The wording, misspelling
// included, is the program's established message, which scripts may match: it stays.
constexpr std::string_view READ_ERROR = "could't not read file";

// "-" names standard input as the input and standard output as the output; "./-" is a file.
bool is_standard_stream(const platform::OsString& path) {
    return path.size() == 1 && path[0] == platform::OsChar('-');
}

// The file as reports name it.
std::string input_name(const platform::OsString& path) {
    return is_standard_stream(path) ? "'-' (standard input)" : platform::quoted_path(path);
}

std::string output_name(const platform::OsString& path) {
    return is_standard_stream(path) ? "'-' (standard output)" : platform::quoted_path(path);
}

// What the system would say about opening "": nothing names no file.
platform::FileError empty_path() {
    return {platform::OsErrorKind::InvalidFilename, 0, "the path is empty"};
}

// One run: the console, the status line and the fatal stops.
class Run {
public:
    explicit Run(Clock::time_point start) : start_(start) {}

    // The console lines go to standard output, or to standard error once the data is known
    // to go to standard output: the data there stays exact.
    void print(std::string_view line) {
        clear_progress();
        if (lines_to_stderr_) {
            platform::write_stderr(line);
        } else {
            platform::write_stdout(line);
        }
    }

    void send_lines_to_stderr() { lines_to_stderr_ = true; }

    // A report on standard error that does not end the run.
    void note(std::string_view text) {
        clear_progress();
        platform::write_stderr(concat("tavrix: ", text, "\n"));
    }

    // Ends the run after a failed file step. Standard output is written unbuffered, so every
    // line printed before this report is already out and stays ahead of it.
    int fatal(std::string_view message, std::string_view file, const platform::FileError& error) {
        note(concat(message, " ", file, ": ", file_error_diagnostic(error)));
        return FATAL_STATUS;
    }

    void print_timing(std::string_view operation) {
        print(concat(operation, " Success! took ", format_seconds(seconds_since(start_)), " seconds.\n"));
    }

    void show_progress(Progress* progress) { progress_ = progress; }

    Clock::time_point start() const { return start_; }

private:
    void clear_progress() {
        if (progress_ != nullptr) {
            progress_->clear();
        }
    }

    Clock::time_point start_;
    Progress* progress_ = nullptr;
    bool lines_to_stderr_ = false;
};

// The bytes after the terminator of a decoded stream are not part of it and are not decoded
// (two streams joined with cat decode as the first alone); the run says so. A file of known
// size tells how many there are: its size less the stream's bytes. Standard input, a pipe or a
// device tells only whether there are any: the library's read-ahead may have met some, else
// one more read looks, so nothing is drained, and only among the bytes that have arrived: a
// writer that keeps the pipe open is not waited for.
struct AfterStream {
    bool any = false;                    // bytes follow the stream
    std::optional<std::uint64_t> count;  // how many, for an input of known size
    // The stream decoded to nothing, and what follows it is not a stream either: the input
    // is some other kind of file, not a tavrix file with more after its end (see below).
    bool foreign = false;
};

// The header that this program writes: the format version, then zero bytes up to 12. Its
// "0.1.0" also passes the codec's only check of a header (UTF-8 text).
constexpr std::size_t STREAM_HEADER_SIZE = 12;

// Whether `bytes`, the first bytes after a stream, start as another stream that tavrix writes
// would: a compressed one (tavrix compress a - >> all), or one encrypted with this password
// (tavrix encrypt a - pw >> all), each combined from its own first byte. Bytes that are only
// the beginning of a header count: a header cut short is judged as a stream cut short.
bool starts_like_a_stream(std::span<const std::uint8_t> bytes, PasswordBytes password) {
    std::uint8_t header[STREAM_HEADER_SIZE] = {};
    const std::string_view version = TAVRIX_FORMAT_VERSION;
    std::copy(version.begin(), version.end(), header);
    const auto matches = [&](PasswordBytes with) {
        for (std::size_t i = 0; i < bytes.size() && i < STREAM_HEADER_SIZE; ++i) {
            const std::uint8_t key = with.empty() ? 0 : with[i % with.size()];
            if ((bytes[i] ^ key) != header[i]) {
                return false;
            }
        }
        return true;
    };
    return matches({}) || matches(password);
}

// A file that is not a stream can pass for one followed by trailing bytes: its first twelve
// bytes valid UTF-8 (a name in a tar archive, an executable's magic number), its next four
// zero, which read as the terminator of an empty stream. Such a "stream" decodes to nothing,
// so it is judged by what follows it: when that is not the start of another stream, the
// input was the wrong file, and the run fails rather than write an empty file in the name
// of a success. The empty stream alone, a stream with content and bytes after it, and an
// empty stream with another stream after it (an empty file compressed, then more appended)
// decode as before.
AfterStream look_after_stream(const tavrix_stats& stats, FileSource& source, std::optional<std::uint64_t> size,
                              PasswordBytes password) {
    AfterStream after;
    if (size) {
        after.count = *size > stats.bytes_in ? *size - stats.bytes_in : 0;
        after.any = *after.count > 0;
    } else {
        after.any = stats.trailing_data != 0 || source.has_more();
    }
    if (after.any && stats.bytes_out == 0) {
        const std::vector<std::uint8_t> next = source.bytes_at(stats.bytes_in, STREAM_HEADER_SIZE);
        after.foreign = !next.empty() && !starts_like_a_stream(next, password);
    }
    return after;
}

// The Err: text of a foreign input; the codec has no text for it, since to the codec the
// input is a valid stream.
constexpr std::string_view NOT_A_STREAM = "not a tavrix stream";

void note_trailing_bytes(Run& run, const AfterStream& after, const std::string& name) {
    if (after.count) {
        const std::uint64_t rest = *after.count;
        if (rest > 0) {
            run.note(concat(std::to_string(rest), rest == 1 ? " byte" : " bytes", " after the end of the stream in ",
                            name, rest == 1 ? " was" : " were", " ignored (only the first stream is decoded)"));
        }
    } else if (after.any) {
        run.note(concat("more data after the end of the stream in ", name,
                        " was ignored (only the first stream is decoded)"));
    }
}

// The four operations share one course (the password step and its line: password.h):
//   refuse an empty path      (the fatal stop of its file)
//   open the input            (failure: "could't not read file")
//   decompress, decrypt: refuse a terminal as the input (FAILURE_STATUS)
//   create the output         (failure: the write message), and from then on print the
//                             console lines on standard error when the data goes to
//                             standard output
//   decrypt: the password line when there is no password (ahead of a failure to create)
//   compress, encrypt: refuse a terminal as the output (FAILURE_STATUS)
//   run the codec from the input file to the output file, the password step on the fly,
//   and write the rest of the output; a failed read or write of a file is a fatal stop
//   decompress, decrypt: look at what follows the stream; a foreign input (see
//   look_after_stream) is a codec failure
//   after a codec failure: the "Err:" line (encrypt: and the password line); a temporary
//   output is removed, so that no file replaces one or appears under a new name; an
//   output written directly (standard output, a device) keeps what went out, which is
//   how the readable beginning of a damaged stream is had (FAILURE_STATUS)
//   decompress, decrypt onto the input's own file with bytes after the stream: the file
//   is kept, with a report (FAILURE_STATUS)
//   after a codec success: put the output in place (failure: the write message), note
//   bytes after the end of a decoded stream, then encrypt, decrypt: "Success!"; encrypt:
//   the password line; the timing line
// A fatal stop leaves the output path as it was: the temporary file goes with the
// OutputFile. No line claims a success before the output is in place, and none can stop
// the run: a console that has gone loses its lines, not the output.
int run_steps(const Operation& op, Clock::time_point start) {
    Run run(start);
    const Steps steps = steps_of(op.kind);
    const bool encrypting = op.kind == OperationKind::Encrypt || op.kind == OperationKind::Decrypt;
    const std::string in_name = input_name(op.input);
    const std::string out_name = output_name(op.output);

    // An empty path would get as far as the system's refusal to open it, or with a
    // temporary file in the current folder, past the whole codec.
    if (op.input.empty()) {
        return run.fatal(READ_ERROR, in_name, empty_path());
    }
    if (op.output.empty()) {
        return run.fatal(steps.write_error, out_name, empty_path());
    }

    const bool input_is_stdin = is_standard_stream(op.input);
    auto input = input_is_stdin ? Result<platform::InputFile, platform::FileError>(
                                      platform::InputFile::standard_input())
                                : platform::InputFile::open(op.input);
    if (!input) {
        return run.fatal(READ_ERROR, in_name, input.error());
    }
    const PasswordStep password = password_step(op);
    if (!steps.compress && input.value().is_terminal()) {
        // As gzip does: nobody types a compressed stream, and the run would only wait.
        run.note(concat(in_name, " is a terminal: ", password.on_input ? "encrypted" : "compressed",
                        " data is not read from one; name an input file, or redirect standard input from a file",
                        " or a pipe"));
        return FAILURE_STATUS;
    }
    auto output = is_standard_stream(op.output) ? Result<platform::OutputFile, platform::FileError>(
                                                      platform::OutputFile::standard_output())
                                                : platform::OutputFile::create(op.output, input.value().stamp());
    if (output && output.value().writes_standard_output()) {
        run.send_lines_to_stderr();
    }
    if (password.on_input && password.missing()) {
        run.print(EMPTY_PASSWORD_LINE);
    }
    if (!output) {
        return run.fatal(steps.write_error, out_name, output.error());
    }
    platform::OutputFile& out = output.value();
    if (steps.compress && out.is_terminal()) {
        // As gzip and zstd do: the bytes would only garble the screen.
        run.note(concat(out_name, " is a terminal: ", password.on_output ? "encrypted" : "compressed",
                        " data is not written to one; name an output file, or redirect standard output to a file",
                        " or a pipe"));
        return FAILURE_STATUS;
    }

    // An output written in place into the input's own file (/dev/fd/3 opened on it, standard
    // output redirected onto it) would overwrite the input while it is still being read.
    if (const std::optional<platform::FileId> direct = out.direct_id(); direct && direct == input.value().id()) {
        run.note(concat(out_name, " is the input's own file, written in place: it would overwrite the input",
                        " while it is read; it was left as it was; name another output"));
        return FAILURE_STATUS;
    }

    FileSource source(input.value(), password.input());
    FileSink sink(out, password.output());
    // Not over data that goes to the same terminal.
    Progress progress(steps.progress, input.value().size(), run.start(),
                      platform::stderr_is_terminal() && !out.is_terminal());
    source.set_progress(&progress);
    sink.set_progress(&progress);
    run.show_progress(&progress);

    tavrix_stats stats{};
    const tavrix_status coded =
        steps.compress
            ? tavrix_compress_stream_progress(&FileSource::read_fn, &source, &FileSink::write_fn, &sink,
                                              TAVRIX_THREADS_AUTO, &Progress::codec_progress, &progress, &stats)
            : tavrix_decompress_stream_progress(&FileSource::read_fn, &source, &FileSink::write_fn, &sink,
                                                TAVRIX_NO_LIMIT, &Progress::codec_progress, &progress, &stats);
    if (coded == TAVRIX_ERROR_OUT_OF_MEMORY || source.out_of_memory() || sink.out_of_memory()) {
        throw std::bad_alloc();  // the stop that unwinds: the temporary output goes, the status line too
    }
    if (coded == TAVRIX_ERROR_READ && source.error()) {
        return run.fatal(READ_ERROR, in_name, *source.error());
    }
    // The rest of the output is written before any line tells how the codec did, so that
    // no line claims a success that a full disk then takes back. A failed write during the
    // codec (TAVRIX_ERROR_WRITE) is kept by the sink and comes back here.
    if (auto flushed = sink.flush(); !flushed) {
        return run.fatal(steps.write_error, out_name, flushed.error());
    }
    // What follows a decoded stream is looked at while the input is open; it is closed before
    // the commit, which Windows needs before the output replaces the input itself.
    const bool decoded = !steps.compress;
    std::string_view failure = coded != TAVRIX_OK ? tavrix_status_text(coded) : "";
    AfterStream after;
    if (coded == TAVRIX_OK && decoded) {
        after = look_after_stream(stats, source, input.value().size(), password.input());
        if (after.foreign) {
            failure = NOT_A_STREAM;
        }
    }
    if (!failure.empty()) {
        run.print(concat("Err:", failure, "\n"));
        if (password.on_output && password.missing()) {
            run.print(EMPTY_PASSWORD_LINE);
        }
        input.value().close();
        if (auto abandoned = out.abandon(); !abandoned) {
            return run.fatal(steps.write_error, out_name, abandoned.error());
        }
        return FAILURE_STATUS;
    }
    // Decoding a file onto itself replaces it with its first stream: whatever followed, a
    // second stream appended to it included, would be lost for good.
    if (after.any) {
        const std::optional<platform::FileId> input_id = input.value().id();
        if (input_id && out.replaced_id() == input_id) {
            run.note(concat(in_name, " holds more than one stream (",
                            !after.count      ? std::string("more data follows")
                            : *after.count == 1 ? std::string("1 byte follows")
                                                : concat(std::to_string(*after.count), " bytes follow"),
                            " the first), and it is also the output: it was kept as it was, since only the first",
                            " stream is decoded; name another output"));
            input.value().close();
            if (auto abandoned = out.abandon(); !abandoned) {
                return run.fatal(steps.write_error, out_name, abandoned.error());
            }
            return FAILURE_STATUS;
        }
    }
    input.value().close();
    if (auto committed = out.commit(); !committed) {
        return run.fatal(steps.write_error, out_name, committed.error());
    }
    note_trailing_bytes(run, after, in_name);
    if (encrypting) {
        run.print("Success!\n");
    }
    if (password.on_output && password.missing()) {
        run.print(EMPTY_PASSWORD_LINE);
    }
    run.print_timing(steps.name);
    return 0;
}

}  // namespace

int run_operation(const Operation& op) {
    const Clock::time_point start = Clock::now();
    platform::prepare_standard_streams();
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

}  // namespace tavrix
