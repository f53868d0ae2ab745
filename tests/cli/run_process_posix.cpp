// run_process on POSIX: fork and exec with pipes, both pipes drained together with poll.
#include "run_process.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace tavrix::test {
namespace {

void write_all(int fd, const std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n <= 0) {
            return;
        }
        done += static_cast<std::size_t>(n);
    }
}

// A pseudo-terminal in the place of a pipe: the master end takes that of the pipe's read
// end, the terminal that of its write end. Both -1 and false when there is none.
bool open_terminal(int ends[2]) {
    ends[0] = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    const char* name =
        ends[0] >= 0 && ::grantpt(ends[0]) == 0 && ::unlockpt(ends[0]) == 0 ? ::ptsname(ends[0]) : nullptr;
    ends[1] = name != nullptr ? ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC) : -1;
    if (ends[1] < 0) {
        if (ends[0] >= 0) {
            ::close(ends[0]);
        }
        ends[1] = ends[0] = -1;
    }
    return ends[0] >= 0;
}

}  // namespace

ProcessResult run_process(const std::string& program, const std::vector<std::string>& argv,
                          const ProcessOptions& options) {
    ProcessResult result;
    // Writing to a child that has stopped reading must not kill the test: with SIGPIPE
    // ignored, the write fails with EPIPE instead. The child gets its own default back below.
    ::signal(SIGPIPE, SIG_IGN);
    int out_pipe[2];
    int err_pipe[2];
    int in_pipe[2];
    if (::pipe2(in_pipe, O_CLOEXEC) != 0) {
        return result;
    }
    if (options.stdout_terminal ? !open_terminal(out_pipe) : ::pipe2(out_pipe, O_CLOEXEC) != 0) {
        ::close(in_pipe[0]);
        ::close(in_pipe[1]);
        return result;
    }
    if (options.stdout_closed) {
        // Closed before the child starts, so that its very first write finds no reader.
        ::close(out_pipe[0]);
        out_pipe[0] = -1;
    }
    int out_file = -1;
    if (!options.stdout_file.empty()) {
        const int flags = O_WRONLY | O_CREAT | O_CLOEXEC | (options.stdout_append ? O_APPEND : O_TRUNC);
        out_file = ::open(options.stdout_file.c_str(), flags, 0644);
        if (out_file < 0) {
            result.err = "cannot open " + options.stdout_file + "\n";
        }
    }
    if (options.stderr_terminal) {
        open_terminal(err_pipe);
    } else if (::pipe2(err_pipe, O_CLOEXEC) != 0) {
        err_pipe[1] = err_pipe[0] = -1;
    }
    const auto close_all = [&] {
        for (const int fd : {in_pipe[0], in_pipe[1], out_pipe[0], out_pipe[1], err_pipe[0], err_pipe[1], out_file}) {
            if (fd >= 0) {
                ::close(fd);
            }
        }
    };
    if (err_pipe[0] < 0 || (!options.stdout_file.empty() && out_file < 0)) {
        close_all();
        return result;
    }
    int in_terminal[2] = {-1, -1};
    if (options.stdin_terminal && !open_terminal(in_terminal)) {
        close_all();
        return result;
    }
    // Everything the child needs is prepared before fork: only async-signal-safe calls
    // are allowed between fork and exec.
    std::vector<char*> args;
    for (const std::string& a : argv) {
        args.push_back(const_cast<char*>(a.c_str()));
    }
    args.push_back(nullptr);
    const std::string exec_failed = "exec failed: " + program + "\n";

    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(options.stdin_terminal ? in_terminal[1] : in_pipe[0], STDIN_FILENO);
        ::dup2(out_file >= 0 ? out_file : out_pipe[1], STDOUT_FILENO);
        ::dup2(options.merge_stderr ? out_pipe[1] : err_pipe[1], STDERR_FILENO);
        for (const int fd : options.closed_descriptors) {
            ::close(fd);
        }
        ::signal(SIGPIPE, SIG_DFL);
        for (const int sig : options.ignored_signals) {
            ::signal(sig, SIG_IGN);  // stays ignored across exec
        }
        if (options.file_size_limit != 0) {
            const rlimit limit{options.file_size_limit, options.file_size_limit};
            ::setrlimit(RLIMIT_FSIZE, &limit);
        }
        if (options.address_space_limit != 0) {
            const rlimit limit{options.address_space_limit, options.address_space_limit};
            ::setrlimit(RLIMIT_AS, &limit);
        }
        if (!options.cwd.empty() && ::chdir(options.cwd.c_str()) != 0) {
            write_all(STDERR_FILENO, "chdir failed: " + options.cwd + "\n");
            ::_exit(127);
        }
        ::execv(program.c_str(), args.data());
        write_all(STDERR_FILENO, exec_failed);
        ::_exit(127);
    }
    // Only the child keeps the ends it uses: the pipes end when it exits.
    for (int* fd : {&in_pipe[0], &out_pipe[1], &err_pipe[1], &out_file, &in_terminal[1]}) {
        if (*fd >= 0) {
            ::close(*fd);
            *fd = -1;
        }
    }
    // The terminal stays open until the child ends (a terminal whose other end has gone is
    // no terminal to isatty), with the end of input typed, so that a read cannot wait.
    const auto close_terminal = [&] {
        if (in_terminal[0] >= 0) {
            ::close(in_terminal[0]);
            in_terminal[0] = -1;
        }
    };
    if (pid < 0) {
        close_terminal();
        close_all();
        return result;
    }
    if (in_terminal[0] >= 0) {
        [[maybe_unused]] const ssize_t typed = ::write(in_terminal[0], "\x04", 1);
    }

    // Feed standard input and read both output pipes as data moves, so a child that fills
    // one pipe while the other is being waited on cannot block. A negative fd is skipped by poll.
    ::fcntl(in_pipe[1], F_SETFL, O_NONBLOCK);
    std::size_t fed = 0;
    if (options.stdin_data.empty()) {
        ::close(in_pipe[1]);
        in_pipe[1] = -1;
    }
    pollfd fds[3] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}, {in_pipe[1], POLLOUT, 0}};
    std::string* sinks[2] = {&result.out, &result.err};
    char buffer[65536];
    bool interrupted = false;
    const bool watching = static_cast<bool>(options.interrupt_when);
    while (fds[0].fd >= 0 || fds[1].fd >= 0) {
        const int ready = ::poll(fds, 3, watching && !interrupted ? 10 : -1);
        if (ready < 0) {
            if (errno == EINTR) {
                continue;
            }
            break;
        }
        if (watching && !interrupted && options.interrupt_when()) {
            ::kill(pid, options.interrupt_signal);
            interrupted = true;
        }
        if (fds[2].fd >= 0 && fds[2].revents != 0) {
            const ssize_t n = ::write(fds[2].fd, options.stdin_data.data() + fed, options.stdin_data.size() - fed);
            if (n > 0) {
                fed += static_cast<std::size_t>(n);
            }
            if ((n < 0 && errno != EAGAIN && errno != EINTR) || fed == options.stdin_data.size()) {
                ::close(fds[2].fd);  // the end of the data, or a child that stopped reading
                fds[2].fd = in_pipe[1] = -1;
            }
        }
        for (int k = 0; k < 2; ++k) {
            if (fds[k].fd < 0 || fds[k].revents == 0) {
                continue;
            }
            const ssize_t n = ::read(fds[k].fd, buffer, sizeof buffer);
            if (n > 0) {
                sinks[k]->append(buffer, static_cast<std::size_t>(n));
            } else if (n == 0 || errno != EINTR) {
                // A pseudo-terminal's master reads EIO once the child has closed the terminal.
                ::close(fds[k].fd);
                fds[k].fd = -1;
            }
        }
    }
    out_pipe[0] = err_pipe[0] = -1;
    if (in_pipe[1] >= 0) {
        ::close(in_pipe[1]);
        in_pipe[1] = -1;
    }

    int wstatus = 0;
    while (::waitpid(pid, &wstatus, 0) < 0) {
        if (errno != EINTR) {
            close_terminal();
            return result;
        }
    }
    close_terminal();
    result.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
    result.signal = WIFSIGNALED(wstatus) ? WTERMSIG(wstatus) : 0;
    return result;
}

}  // namespace tavrix::test
