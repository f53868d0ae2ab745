// Windows paths for the file calls: absolute and extended-length forms, and links followed.
#include "platform_windows.h"

namespace tavrix::platform {

bool starts_with(std::wstring_view s, std::wstring_view prefix) {
    // substr stops at the end of s, so a string shorter than the prefix simply compares unequal.
    return s.substr(0, prefix.size()) == prefix;
}

std::wstring full_path(const std::wstring& path) {
    if (starts_with(path, L"\\\\?\\")) {
        return path;
    }
    std::wstring full(MAX_PATH, L'\0');
    for (int attempt = 0; attempt < 3; ++attempt) {
        const DWORD n = GetFullPathNameW(path.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
        if (n == 0) {
            return path;
        }
        // On success n leaves out the terminating zero; when the buffer is too small it includes
        // it, so n is then the size for the next try.
        if (n < full.size()) {
            full.resize(n);
            return full;
        }
        full.resize(n);
    }
    return path;
}

std::wstring for_file_calls(const std::wstring& path) {
    if (starts_with(path, L"\\\\?\\") || starts_with(path, L"\\\\.\\")) {
        return path;
    }
    const std::wstring full = full_path(path);
    // Measured on the absolute form, so a short relative path in a deep folder counts too: 258
    // characters stay as given, 259 get the prefix.
    if (full.size() < MAX_PATH - 1) {
        return path;
    }
    if (starts_with(full, L"\\\\?\\") || starts_with(full, L"\\\\.\\")) {
        return full;
    }
    if (starts_with(full, L"\\\\")) {
        // \\server\share\file becomes \\?\UNC\server\share\file.
        return L"\\\\?\\UNC\\" + full.substr(2);
    }
    return L"\\\\?\\" + full;
}

std::wstring folder_of(const std::wstring& full) {
    const std::size_t cut = full.find_last_of(L"\\/");
    return cut == std::wstring::npos ? std::wstring() : full.substr(0, cut + 1);
}

std::wstring resolve_links(const std::wstring& full) {
    const DWORD attributes = GetFileAttributesW(for_file_calls(full).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
        return full;
    }
    // Without FILE_FLAG_OPEN_REPARSE_POINT the open follows the link; access 0 is enough to ask
    // for the name, and backup semantics admits folders. A link whose target is missing fails here
    // and is returned itself.
    const HANDLE file = CreateFileW(for_file_calls(full).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                    nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return full;
    }
    std::wstring target(MAX_PATH, L'\0');
    DWORD n = GetFinalPathNameByHandleW(file, target.data(), static_cast<DWORD>(target.size()), FILE_NAME_NORMALIZED);
    if (n >= target.size()) {
        target.resize(n);
        n = GetFinalPathNameByHandleW(file, target.data(), static_cast<DWORD>(target.size()), FILE_NAME_NORMALIZED);
    }
    CloseHandle(file);
    if (n == 0 || n >= target.size()) {
        return full;
    }
    target.resize(n);
    return target;
}

}  // namespace tavrix::platform
