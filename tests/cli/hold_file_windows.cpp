// hold_file: holds a file open as a virus scanner or an indexer does, for the tests of the commit on Windows.
//
// Usage: hold_file FILE EVENT HOLD_MS
//
// Opens FILE for reading without FILE_SHARE_DELETE, so that nobody can rename over it or
// remove it, and sets the named event EVENT to say so. Then it waits for the output's
// temporary file (".tavrix.*.tmp" beside FILE) to appear and to be closed by its writer:
// the commit has begun, and its rename now meets the held file. From that moment it keeps
// FILE for HOLD_MS milliseconds, unless the temporary file goes meanwhile (the writer gave
// up and removed it: a rename cannot have taken it while FILE is held). It prints one line
// and ends with:
//   0  "released after N ms"            the whole hold passed, the temporary file still there
//   1  "temporary file gone after N ms" the temporary file went during the hold
//   2  a failure of its own (FILE not opened, no temporary file within a minute, ...)
#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <shellapi.h>

#include <cstdio>
#include <cwchar>
#include <string>

namespace {

int failed(const char* what) {
    std::printf("hold_file: %s (error %lu)\n", what, GetLastError());
    return 2;
}

// The full name of a ".tavrix.*.tmp" file in `folder` (with its trailing separator), or nothing.
std::wstring find_temp(const std::wstring& folder) {
    WIN32_FIND_DATAW found;
    const HANDLE search = FindFirstFileW((folder + L".tavrix.*.tmp").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) {
        return {};
    }
    FindClose(search);
    return folder + found.cFileName;
}

// Whether nobody has `path` open for writing: an open that does not share writing fails
// while the writer has its handle. It shares deleting, so it cannot stop a rename itself.
bool closed_by_writer(const std::wstring& path) {
    const HANDLE probe = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                                     OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (probe == INVALID_HANDLE_VALUE) {
        return false;
    }
    CloseHandle(probe);
    return true;
}

bool exists(const std::wstring& path) {
    return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

}  // namespace

int main() {
    int argc = 0;
    wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    if (argv == nullptr || argc != 4) {
        std::printf("usage: hold_file FILE EVENT HOLD_MS\n");
        return 2;
    }
    const std::wstring file = argv[1];
    const ULONGLONG hold_ms = std::wcstoull(argv[3], nullptr, 10);

    wchar_t full[MAX_PATH];
    wchar_t* name = nullptr;
    if (GetFullPathNameW(file.c_str(), MAX_PATH, full, &name) == 0 || name == nullptr) {
        return failed("no full path");
    }
    const std::wstring folder(full, name);

    const HANDLE held = CreateFileW(file.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (held == INVALID_HANDLE_VALUE) {
        return failed("cannot open the file to hold");
    }
    const HANDLE event = OpenEventW(EVENT_MODIFY_STATE, FALSE, argv[2]);
    if (event == nullptr || !SetEvent(event)) {
        return failed("cannot signal the event");
    }

    const ULONGLONG give_up = GetTickCount64() + 60'000;
    std::wstring temp;
    while (temp.empty() || !closed_by_writer(temp)) {
        if (GetTickCount64() > give_up) {
            SetLastError(0);
            return failed(temp.empty() ? "no temporary file appeared" : "the temporary file was never closed");
        }
        Sleep(2);
        if (temp.empty()) {
            temp = find_temp(folder);
        } else if (!exists(temp)) {
            // Gone as soon as it was closed: the writer did not wait at all.
            std::printf("temporary file gone after 0 ms\n");
            return 1;
        }
    }

    const ULONGLONG start = GetTickCount64();
    for (;;) {
        const ULONGLONG elapsed = GetTickCount64() - start;
        if (!exists(temp)) {
            std::printf("temporary file gone after %llu ms\n", elapsed);
            return 1;
        }
        if (elapsed >= hold_ms) {
            CloseHandle(held);
            std::printf("released after %llu ms\n", elapsed);
            return 0;
        }
        Sleep(5);
    }
}
