// tavrix: compresses, decompresses, encrypts and decrypts one file per run.
#include <new>
#include <variant>

#include "cli.h"
#include "concat.h"
#include "platform.h"
#include "run_text.h"
#include "runner.h"

int main(int argc, char** argv) {
    using namespace tavrix;
    try {
        const std::vector<platform::OsString> args = platform::process_arguments(argc, argv);
        std::variant<Operation, Report> parsed = parse_command_line(args);
        if (const Report* report = std::get_if<Report>(&parsed)) {
            if (report->stream == Stream::Stdout) {
                // Help and version are the data of their run: when they do not get out (a
                // full disk, a closed descriptor, a reader that has gone), the run failed,
                // as any other failed write does (SIGPIPE ignored, so that it can say so).
                platform::prepare_standard_streams();
                if (auto written = platform::write_stdout_checked(report->text); !written) {
                    platform::write_stderr(concat("tavrix: write error '-' (standard output): ",
                                                  file_error_diagnostic(written.error()), "\n"));
                    return FATAL_STATUS;
                }
            } else {
                platform::write_stderr(report->text);
            }
            return report->status;
        }
        return run_operation(std::get<Operation>(parsed));
    } catch (const std::bad_alloc&) {
        // run_operation reports its own; this is the command line's, before any file is open.
        return out_of_memory();
    }
}
