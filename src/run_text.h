// The texts of a run's reports that follow rules of their own: the figure of the timing
// line and the diagnostic form of a file error.
#pragma once

#include <string>

#include "platform.h"

namespace tavrix {

// `seconds` as the shortest decimal text that reads back as the same double, in plain
// positional notation: 2 -> "2", 1.5 -> "1.5", 1e-7 -> "0.0000001".
std::string format_seconds(double seconds);

// The diagnostic form of a file error, for the fatal report:
// "NotFound (os error 2: No such file or directory)".
std::string file_error_diagnostic(const platform::FileError& error);

}  // namespace tavrix
