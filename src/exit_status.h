// The exit statuses of tavrix other than 0, the status of a run that got through (also
// after a codec error, which is reported as an "Err:" line).
#pragma once

namespace tavrix {

// A command line that the parser rejects, after its report on standard error.
inline constexpr int USAGE_STATUS = 2;

// A run stopped at once: a file that cannot be read or written, memory that runs out, or a
// definition that the program itself reads wrongly; after a report on standard error.
inline constexpr int FATAL_STATUS = 101;

}  // namespace tavrix
