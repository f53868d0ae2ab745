// tavrix: compresses, decompresses, encrypts and decrypts one file per run.
#include <variant>

#include "cli.h"
#include "platform.h"
#include "runner.h"

int main(int argc, char** argv) {
    using namespace tavrix;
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
}
