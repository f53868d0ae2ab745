// run_process on Windows: CreateProcessW with a quoted command line, both output pipes drained together.
#include "run_process.h"

#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <algorithm>
#include <functional>
#include <thread>

#include "platform.h"

namespace tavrix::test {
namespace {

// One argument as CommandLineToArgvW and the C runtime read it back: quoted when it is
// empty or holds a blank or a quote; inside quotes, backslashes are literal except in front
// of a quote, where they come doubled, and the quote itself is escaped.
void append_quoted(std::wstring& line, const std::wstring& arg) {
    if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
        line += arg;
        return;
    }
    line += L'"';
    std::size_t backslashes = 0;
    for (const wchar_t c : arg) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        if (c == L'"') {
            line.append(backslashes * 2 + 1, L'\\');
        } else {
            line.append(backslashes, L'\\');
        }
        backslashes = 0;
        line += c;
    }
    line.append(backslashes * 2, L'\\');
    line += L'"';
}

// The program name comes first and is read by simpler rules: up to the next blank, or
// between quotes with no escapes at all.
std::wstring command_line(const std::vector<std::string>& argv) {
    std::wstring line;
    for (std::size_t i = 0; i < argv.size(); ++i) {
        const std::wstring arg = platform::from_utf8(argv[i]);
        if (i == 0) {
            const bool plain = !arg.empty() && arg.find_first_of(L" \t") == std::wstring::npos;
            line += plain ? arg : L"\"" + arg + L"\"";
            continue;
        }
        line += L' ';
        append_quoted(line, arg);
    }
    return line;
}

void drain(HANDLE pipe, std::string& sink) {
    char buffer[65536];
    DWORD got = 0;
    // ReadFile fails with ERROR_BROKEN_PIPE once the child's end is closed.
    while (ReadFile(pipe, buffer, sizeof buffer, &got, nullptr) && got > 0) {
        sink.append(buffer, got);
    }
}

// A pipe whose write end the child inherits and whose read end stays with us.
bool make_pipe(HANDLE& read_end, HANDLE& write_end) {
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    if (!CreatePipe(&read_end, &write_end, &inherit, 0)) {
        return false;
    }
    SetHandleInformation(read_end, HANDLE_FLAG_INHERIT, 0);
    return true;
}

}  // namespace

// The arguments are UTF-8. A surrogate code point written in UTF-8's three-byte form
// (ED A0 80 for U+D800) becomes that lone UTF-16 unit, the Windows counterpart of an
// argument that is not valid text. The exit status is the child's exit code as it is, so a
// crash shows as an NTSTATUS (0xC0000005 as a negative number).
ProcessResult run_process(const std::string& program, const std::vector<std::string>& argv,
                          const ProcessOptions& options) {
    ProcessResult result;
    HANDLE out_read = nullptr;
    HANDLE out_write = nullptr;
    HANDLE err_read = nullptr;
    HANDLE err_write = nullptr;
    if (!make_pipe(out_read, out_write)) {
        return result;
    }
    if (!make_pipe(err_read, err_write)) {
        CloseHandle(out_read);
        CloseHandle(out_write);
        return result;
    }
    // Standard input: a pipe whose read end the child inherits, fed from a thread.
    HANDLE in_read = nullptr;
    HANDLE in_write = nullptr;
    {
        SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
        if (!CreatePipe(&in_read, &in_write, &inherit, 0)) {
            CloseHandle(out_read);
            CloseHandle(out_write);
            CloseHandle(err_read);
            CloseHandle(err_write);
            return result;
        }
        SetHandleInformation(in_write, HANDLE_FLAG_INHERIT, 0);
    }
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE out_file = INVALID_HANDLE_VALUE;
    if (!options.stdout_file.empty()) {
        out_file = CreateFileW(platform::from_utf8(options.stdout_file).c_str(),
                               options.stdout_append ? FILE_APPEND_DATA : GENERIC_WRITE,
                               FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                               options.stdout_append ? OPEN_ALWAYS : CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    }

    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = in_read;
    startup.hStdOutput = out_file != INVALID_HANDLE_VALUE ? out_file : out_write;
    startup.hStdError = options.merge_stderr ? out_write : err_write;

    const std::wstring application = platform::from_utf8(program);
    std::wstring line = command_line(argv);  // CreateProcessW may write into it
    const std::wstring cwd = platform::from_utf8(options.cwd);
    PROCESS_INFORMATION process{};
    const BOOL started = CreateProcessW(application.c_str(), line.data(), nullptr, nullptr, TRUE, 0, nullptr,
                                        cwd.empty() ? nullptr : cwd.c_str(), &startup, &process);
    const DWORD start_error = GetLastError();
    // Only the child may keep the write ends: the pipes end when it exits.
    CloseHandle(out_write);
    CloseHandle(err_write);
    CloseHandle(in_read);
    if (out_file != INVALID_HANDLE_VALUE) {
        CloseHandle(out_file);
    }
    if (!started) {
        CloseHandle(in_write);
        CloseHandle(out_read);
        CloseHandle(err_read);
        result.err = "CreateProcessW failed for " + program + ": error " + std::to_string(start_error) + "\n";
        return result;
    }

    // A child that fills one pipe while we wait on the other would block: read both at once.
    std::thread feeder([in_write, &options] {
        std::size_t fed = 0;
        DWORD put = 0;
        while (fed < options.stdin_data.size()) {
            const DWORD piece = static_cast<DWORD>(std::min<std::size_t>(options.stdin_data.size() - fed, 1 << 20));
            if (!WriteFile(in_write, options.stdin_data.data() + fed, piece, &put, nullptr)) {
                break;  // the child closed standard input
            }
            fed += put;
        }
        CloseHandle(in_write);
    });
    std::thread err_reader(drain, err_read, std::ref(result.err));
    drain(out_read, result.out);
    err_reader.join();
    feeder.join();
    CloseHandle(out_read);
    CloseHandle(err_read);

    WaitForSingleObject(process.hProcess, INFINITE);
    DWORD code = 0;
    if (GetExitCodeProcess(process.hProcess, &code)) {
        result.status = static_cast<int>(code);
    }
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return result;
}

}  // namespace tavrix::test
