// What the command line prints instead of running an operation: help, version or a usage
// error, with the stream it goes to and the exit status that follows.
#pragma once

#include <string>

#include "exit_status.h"

namespace tavrix {

enum class Stream { Stdout, Stderr };

struct Report {
    Stream stream = Stream::Stderr;
    std::string text;
    int status = USAGE_STATUS;
};

}  // namespace tavrix
