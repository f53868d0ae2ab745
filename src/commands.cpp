// The command tree of tavrix: names, arguments and help texts of its four subcommands, and
// what each asks the runner to do.
#include "commands.h"

#include <optional>
#include <utility>

#include "concat.h"
#include "help.h"
#include "tavrix_version.h"

namespace tavrix::cli {

// Defines the subcommands the parser matches and turns a finished match into the Operation to run.
// The two halves are tied by plain strings: the subcommand names and argument ids in the tree are
// looked up again in parse_operation, so a rename or a new subcommand has to be made in both.
// Failures come back as a UsageError, which format_usage_error turns into the final report.
CommandDef build_command() {
    // The definitions hold string_views, so every text placed here must outlive the returned tree,
    // as string literals do.
    return CommandDef{
        "tavrix",
        TAVRIX_VERSION,
        {
            {"compress",
             "压缩文件",
             {{"input", "INPUT", true, ValueKind::FilePath, "被压缩文件"},
              {"output", "OUTPUT", true, ValueKind::FilePath, "压缩后结果文件"}}},
            {"decompress",
             "解压文件",
             {{"input", "INPUT", true, ValueKind::FilePath, "被解压文件"},
              {"output", "OUTPUT", true, ValueKind::FilePath, "解压缩后文件"}}},
            {"encrypt",
             "加密文件",
             {{"input", "INPUT", true, ValueKind::FilePath, "被加密文件"},
              {"output", "OUTPUT", true, ValueKind::FilePath, "加密后文件"},
              {"password", "PASSWORD", false, ValueKind::Text, "加密密码"}}},
            // decrypt's input has no help text; its password shares encrypt's.
            {"decrypt",
             "解密文件",
             {{"input", "INPUT", true, ValueKind::FilePath, ""},
              {"output", "OUTPUT", true, ValueKind::FilePath, "解密后文件"},
              {"password", "PASSWORD", false, ValueKind::Text, "加密密码"}}},
        },
    };
}

Result<Operation, UsageError> parse_operation(const ParseMatches& matches) {
    if (!matches.subcommand) {
        return unexpected(UsageError{UsageErrorKind::MissingSubcommand,
                                           "A subcommand is required but one was not provided."});
    }
    const SubcommandMatches& sub = *matches.subcommand;
    Operation op;
    if (sub.name() == "compress") {
        op.kind = OperationKind::Compress;
    } else if (sub.name() == "decompress") {
        op.kind = OperationKind::Decompress;
    } else if (sub.name() == "encrypt") {
        op.kind = OperationKind::Encrypt;
    } else if (sub.name() == "decrypt") {
        op.kind = OperationKind::Decrypt;
    } else {
        // Reached when the tree gains a subcommand that has no branch above.
        return unexpected(
            UsageError{UsageErrorKind::UnrecognizedSubcommand, unrecognized_subcommand_message(sub.name())});
    }
    // Each pair ties an argument id to the field it fills, so for `compress a b` op.input becomes
    // a and op.output becomes b. Input is checked first, so it is the one named when both are
    // absent.
    for (const auto& [id, field] : {std::pair{"input", &op.input}, std::pair{"output", &op.output}}) {
        std::optional<platform::OsString> value = sub.get_os(id);
        if (!value) {
            return unexpected(
                UsageError{UsageErrorKind::MissingRequiredArgument,
                           concat("The following required argument was not provided: ", id)});
        }
        *field = std::move(*value);
    }
    // Only these two subcommands declare a password. It is optional there, so leaving it out is no
    // error.
    if (op.kind == OperationKind::Encrypt || op.kind == OperationKind::Decrypt) {
        op.password = sub.get_text("password");
    }
    return op;
}

// Only the message reaches the report; error.kind does not change it.
Report format_usage_error(std::string_view program, const UsageError& error) {
    // Each of these errors is about the command line as a whole, so the root's usage
    // line goes with it.
    return usage_error_report(error.message, root_usage(program));
}

}  // namespace tavrix::cli
