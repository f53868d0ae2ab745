// Windows strings as text: UTF-16 as UTF-8 and back, and names for display.
#include "platform_windows.h"

#include "quote.h"
#include "utf8.h"

namespace tavrix::platform {
namespace {

// What becomes of a surrogate without its partner, which has no UTF-8 form.
enum class LoneSurrogate {
    Refuse,   // no result
    Replace,  // U+FFFD
    Encode,   // the three-byte form that UTF-8 forbids (ED A0..BF 80..BF), for reports
};

// UTF-16 as UTF-8.
std::optional<std::string> utf16_to_utf8(std::wstring_view s, LoneSurrogate lone) {
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
        const wchar_t c = s[i];
        if (is_high_surrogate(c) && i + 1 < s.size() && is_low_surrogate(s[i + 1])) {
            append_utf8(out, 0x10000 + ((char32_t(c) - 0xD800) << 10) + (char32_t(s[i + 1]) - 0xDC00));
            ++i;
        } else if (!is_high_surrogate(c) && !is_low_surrogate(c)) {
            append_utf8(out, char32_t(c));
        } else if (lone == LoneSurrogate::Refuse) {
            return std::nullopt;
        } else if (lone == LoneSurrogate::Replace) {
            append_utf8(out, 0xFFFD);
        } else {
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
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
    return utf16_to_utf8(s, LoneSurrogate::Refuse);
}

std::string to_utf8_lossy(const OsString& s) {
    return *utf16_to_utf8(s, LoneSurrogate::Replace);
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
    // A lone surrogate in the three-byte form that UTF-8 forbids: the quoting shows those
    // bytes as \xHH.
    return quote_for_report(*utf16_to_utf8(path, LoneSurrogate::Encode));
}

std::string program_file_name(const OsString& program_path) {
    // Windows accepts both slashes as separators, and "C:tavrix.exe" names a file too.
    const std::size_t cut = program_path.find_last_of(L"\\/:");
    return to_utf8_lossy(cut == OsString::npos ? program_path : program_path.substr(cut + 1));
}

}  // namespace tavrix::platform
