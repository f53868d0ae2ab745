// The operation runner: runs the codec and the password step (password.h) from the input file to the output file.
#pragma once

#include "exit_status.h"
#include "operation.h"
#include "platform.h"

namespace tavrix {

// Runs one operation and prints its console lines on standard output, or on standard
// error when the data goes to standard output ("-" names standard input as the input and
// standard output as the output). The input is read and the output written in pieces while
// the codec runs, so memory use does not grow with the files; the output path is replaced
// only once the new file is complete (see platform::OutputFile). Returns the exit status:
// 0 when the data got through; FAILURE_STATUS after a codec error or a foreign input
// (reported as an "Err:" line; a failed run leaves the output path as it was, and only an
// output written directly, such as standard output, has what was decoded before the error),
// when a file with bytes after its stream would be decoded onto itself (it is kept), or when
// compressed data would go to or come from a terminal; FATAL_STATUS when a file could not be
// read or written (an empty path included) or memory not allocated, after a report on
// standard error that names the file, and with the output path unchanged.
int run_operation(const Operation& op);

// The fatal stop when memory runs out: the report on standard error; returns FATAL_STATUS.
int out_of_memory();

}  // namespace tavrix
