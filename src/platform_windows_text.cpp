// Windows strings as text: UTF-16 as UTF-8 and back, and names for display.
#include "platform_windows.h"

#include "quote.h"
#include "utf8.h"

namespace tavrix::platform {
namespace {

// UTF-16 as UTF-8. A surrogate without its partner has no UTF-8 form: it makes the result
// empty when `lossy` is false and becomes U+FFFD when it is true.
std::optional<std::string> utf16_to_utf8(std::wstring_view s, bool lossy) {
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
        const wchar_t c = s[i];
        if (is_high_surrogate(c) && i + 1 < s.size() && is_low_surrogate(s[i + 1])) {
            append_utf8(out, 0x10000 + ((char32_t(c) - 0xD800) << 10) + (char32_t(s[i + 1]) - 0xDC00));
            ++i;
        } else if (is_high_surrogate(c) || is_low_surrogate(c)) {
            if (!lossy) {
                return std::nullopt;
            }
            append_utf8(out, 0xFFFD);
        } else {
            append_utf8(out, char32_t(c));
        }
    }
    return out;
}

// Well-formed UTF-8 as UTF-16.
void append_utf16(std::wstring& out, std::string_view valid_utf8) {
    for (std::size_t i = 0; i < valid_utf8.size();) {
        const Utf8Step step = decode_utf8(valid_utf8, i);
        const char32_t cp = step.code_point;
        if (cp >= 0x10000) {
            out += static_cast<wchar_t>(0xD800 + ((cp - 0x10000) >> 10));
            out += static_cast<wchar_t>(0xDC00 + ((cp - 0x10000) & 0x3FF));
        } else {
            out += static_cast<wchar_t>(cp);
        }
        i += step.length;
    }
}

// The three-byte form that UTF-8 would give a surrogate code unit (ED A0..BF 80..BF).
// UTF-8 forbids it; here it stands for a lone surrogate, the one thing a Windows string
// can hold that valid UTF-8 cannot, so that tests can name such a string.
bool is_encoded_surrogate(std::string_view s, std::size_t pos) {
    if (pos + 3 > s.size()) {
        return false;
    }
    const auto b0 = static_cast<unsigned char>(s[pos]);
    const auto b1 = static_cast<unsigned char>(s[pos + 1]);
    const auto b2 = static_cast<unsigned char>(s[pos + 2]);
    return b0 == 0xED && b1 >= 0xA0 && b1 <= 0xBF && b2 >= 0x80 && b2 <= 0xBF;
}

}  // namespace

std::optional<std::string> to_utf8(const OsString& s) {
    return utf16_to_utf8(s, false);
}

std::string to_utf8_lossy(const OsString& s) {
    return *utf16_to_utf8(s, true);
}

OsString from_utf8(std::string_view text) {
    OsString out;
    out.reserve(text.size());
    std::size_t start = 0;
    for (std::size_t pos = 0; pos < text.size();) {
        if (!is_encoded_surrogate(text, pos)) {
            ++pos;
            continue;
        }
        // 0xED is never a continuation byte, so the text before it splits off cleanly.
        append_utf16(out, utf8_lossy(text.substr(start, pos - start)));
        out += static_cast<wchar_t>(0xD000 + ((static_cast<unsigned char>(text[pos + 1]) & 0x3F) << 6) +
                                    (static_cast<unsigned char>(text[pos + 2]) & 0x3F));
        pos += 3;
        start = pos;
    }
    append_utf16(out, utf8_lossy(text.substr(start)));
    return out;
}

std::string quoted_path(const OsString& path) {
    // UTF-16 as UTF-8, a lone surrogate in the three-byte form that UTF-8 forbids; the
    // quoting shows those bytes as \xHH.
    std::string bytes;
    bytes.reserve(path.size());
    for (std::size_t i = 0; i < path.size(); ++i) {
        const wchar_t c = path[i];
        if (is_high_surrogate(c) && i + 1 < path.size() && is_low_surrogate(path[i + 1])) {
            append_utf8(bytes, 0x10000 + ((char32_t(c) - 0xD800) << 10) + (char32_t(path[i + 1]) - 0xDC00));
            ++i;
        } else if (is_high_surrogate(c) || is_low_surrogate(c)) {
            bytes += static_cast<char>(0xE0 | (c >> 12));
            bytes += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            bytes += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            append_utf8(bytes, char32_t(c));
        }
    }
    return quote_for_report(bytes);
}

std::string program_file_name(const OsString& program_path) {
    // Windows accepts both slashes as separators, and "C:tavrix.exe" names a file too.
    const std::size_t cut = program_path.find_last_of(L"\\/:");
    return to_utf8_lossy(cut == OsString::npos ? program_path : program_path.substr(cut + 1));
}

}  // namespace tavrix::platform
