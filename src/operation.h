// One run's work: what the command line asked for, as the runner executes it.
#pragma once

#include <optional>
#include <string>

#include "platform.h"

namespace tavrix {

enum class OperationKind { Compress, Decompress, Encrypt, Decrypt };

struct Operation {
    OperationKind kind = OperationKind::Compress;
    platform::OsString input;   // file to read, as the OS gave it
    platform::OsString output;  // file to write, as the OS gave it
    // The password as UTF-8 text: never set for Compress and Decompress; for Encrypt and
    // Decrypt unset when the command line gave none. A password given as an empty
    // argument is set, with zero bytes.
    std::optional<std::string> password;
};

}  // namespace tavrix
