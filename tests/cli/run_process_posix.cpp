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

}  // namespace

ProcessResult run_process(const std::string& program, const std::vector<std::string>& argv,
                          const ProcessOptions& options) {
    ProcessResult result;
    int out_pipe[2];
    int err_pipe[2];
    if (::pipe2(out_pipe, O_CLOEXEC) != 0) {
        return result;
    }
    if (options.stderr_terminal) {
        // The master end takes the place of the pipe's read end, the terminal that of its write end.
        err_pipe[0] = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        const char* name = err_pipe[0] >= 0 && ::grantpt(err_pipe[0]) == 0 && ::unlockpt(err_pipe[0]) == 0
                               ? ::ptsname(err_pipe[0])
                               : nullptr;
        err_pipe[1] = name != nullptr ? ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC) : -1;
        if (err_pipe[1] < 0) {
            if (err_pipe[0] >= 0) {
                ::close(err_pipe[0]);
            }
            ::close(out_pipe[0]);
            ::close(out_pipe[1]);
            return result;
        }
    } else if (::pipe2(err_pipe, O_CLOEXEC) != 0) {
        ::close(out_pipe[0]);
        ::close(out_pipe[1]);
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
        const int devnull = ::open("/dev/null", O_RDONLY);
        if (devnull >= 0) {
            ::dup2(devnull, STDIN_FILENO);
        }
        ::dup2(out_pipe[1], STDOUT_FILENO);
        ::dup2(options.merge_stderr ? out_pipe[1] : err_pipe[1], STDERR_FILENO);
        if (options.file_size_limit != 0) {
            const rlimit limit{options.file_size_limit, options.file_size_limit};
            ::setrlimit(RLIMIT_FSIZE, &limit);
            ::signal(SIGXFSZ, SIG_IGN);  // stays ignored across exec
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
    ::close(out_pipe[1]);
    ::close(err_pipe[1]);
    if (pid < 0) {
        ::close(out_pipe[0]);
        ::close(err_pipe[0]);
        return result;
    }

    // Read both pipes as data arrives, so a child that fills one pipe while the other is
    // being waited on cannot block.
    pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
    std::string* sinks[2] = {&result.out, &result.err};
    int open_count = 2;
    if (options.stdout_closed) {
        // A negative fd is skipped by poll.
        ::close(out_pipe[0]);
        fds[0].fd = -1;
        --open_count;
    }
    char buffer[65536];
    bool interrupted = false;
    const bool watching = static_cast<bool>(options.interrupt_when);
    while (open_count > 0) {
        const int ready = ::poll(fds, 2, watching && !interrupted ? 10 : -1);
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
                --open_count;
            }
        }
    }
    for (const pollfd& p : fds) {
        if (p.fd >= 0) {
            ::close(p.fd);
        }
    }

    int wstatus = 0;
    while (::waitpid(pid, &wstatus, 0) < 0) {
        if (errno != EINTR) {
            return result;
        }
    }
    result.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
    result.signal = WIFSIGNALED(wstatus) ? WTERMSIG(wstatus) : 0;
    return result;
}

}  // namespace tavrix::test
