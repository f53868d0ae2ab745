// The exit statuses of tavrix other than 0, the status of a run that got through.
#pragma once

namespace tavrix {

// A run whose data did not get through although every file could be read and written: the
// codec failed (a damaged or foreign input, a wrong password, a stream cut short; reported
// as an "Err:" line), compressed data was refused to or from a terminal, or a file with
// more than one stream was kept rather than decoded onto itself.
inline constexpr int FAILURE_STATUS = 1;

// A command line that the parser rejects, after its report on standard error.
inline constexpr int USAGE_STATUS = 2;

// A run stopped at once: a file that cannot be read or written (an empty path, a reader
// that closed the pipe of the data, help or version text that standard output refused), memory that runs out, or a definition that the
// program itself reads wrongly; after a report on standard error.
inline constexpr int FATAL_STATUS = 101;

}  // namespace tavrix
