// tavrix: compresses, decompresses, encrypts and decrypts one file per run.
#include <new>
#include <variant>

#include "cli.h"
#include "platform.h"
#include "runner.h"

int main(int argc, char** argv) {
    using namespace tavrix;
    try {
        const std::vector<platform::OsString> args = platform::process_arguments(argc, argv);
        std::variant<Operation, Report> parsed = parse_command_line(args);
        if (const Report* report = std::get_if<Report>(&parsed)) {
            if (report->stream == Stream::Stdout) {
                platform::write_stdout(report->text);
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
