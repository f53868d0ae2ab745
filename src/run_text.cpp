// The texts of a run's reports that follow rules of their own.
#include "run_text.h"

#include <array>
#include <charconv>

#include "concat.h"

namespace tavrix {
namespace {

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
