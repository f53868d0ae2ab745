// UTF-8 validation, encoding, decoding and lossy conversion.
#include "utf8.h"

#include <cstddef>

namespace tavrix {
namespace {

// Length of the well-formed sequence at `pos`, or 0 when it is ill-formed. When it is
// ill-formed, `bad_len` receives the length of its maximal ill-formed subpart (at least
// 1): the lead byte plus the continuation bytes that were still acceptable.
std::size_t sequence_length(std::string_view s, std::size_t pos, std::size_t& bad_len) {
    const auto lead = static_cast<unsigned char>(s[pos]);
    bad_len = 1;
    if (lead < 0x80) {
        return 1;
    }
    std::size_t need = 0;
    // The range allowed for the second byte is what excludes overlong forms
    // (E0, F0), surrogates (ED) and code points above U+10FFFF (F4).
    unsigned char lo = 0x80;
    unsigned char hi = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        need = 1;
    } else if (lead == 0xE0) {
        need = 2;
        lo = 0xA0;
    } else if (lead == 0xED) {
        need = 2;
        hi = 0x9F;
    } else if (lead >= 0xE1 && lead <= 0xEF) {
        need = 2;
    } else if (lead == 0xF0) {
        need = 3;
        lo = 0x90;
    } else if (lead >= 0xF1 && lead <= 0xF3) {
        need = 3;
    } else if (lead == 0xF4) {
        need = 3;
        hi = 0x8F;
    } else {
        return 0;  // C0, C1, F5..FF and stray continuation bytes never start a sequence
    }
    for (std::size_t k = 1; k <= need; ++k) {
        if (pos + k >= s.size()) {
            return 0;  // cut short
        }
        const auto c = static_cast<unsigned char>(s[pos + k]);
        const unsigned char min = k == 1 ? lo : 0x80;
        const unsigned char max = k == 1 ? hi : 0xBF;
        if (c < min || c > max) {
            return 0;
        }
        bad_len = k + 1;
    }
    return need + 1;
}

constexpr char32_t REPLACEMENT_CHARACTER = 0xFFFD;
constexpr std::string_view REPLACEMENT_UTF8 = "\xEF\xBF\xBD";

}  // namespace

void append_utf8(std::string& out, char32_t code_point) {
    // The lead byte's high bits give the length; each continuation byte carries 6 bits.
    if (code_point < 0x80) {
        out += static_cast<char>(code_point);
    } else if (code_point < 0x800) {
        out += static_cast<char>(0xC0 | (code_point >> 6));
        out += static_cast<char>(0x80 | (code_point & 0x3F));
    } else if (code_point < 0x10000) {
        out += static_cast<char>(0xE0 | (code_point >> 12));
        out += static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code_point & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (code_point >> 18));
        out += static_cast<char>(0x80 | ((code_point >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code_point & 0x3F));
    }
}

Utf8Step decode_utf8(std::string_view bytes, std::size_t pos) {
    std::size_t bad_len = 0;
    const std::size_t len = sequence_length(bytes, pos, bad_len);
    if (len == 0) {
        return {REPLACEMENT_CHARACTER, bad_len};
    }
    const auto lead = static_cast<unsigned char>(bytes[pos]);
    // The lead byte keeps 7, 5, 4 or 3 payload bits; each continuation byte adds 6.
    char32_t cp = len == 1 ? lead : lead & (0x7Fu >> len);
    for (std::size_t k = 1; k < len; ++k) {
        cp = (cp << 6) | (static_cast<unsigned char>(bytes[pos + k]) & 0x3Fu);
    }
    return {cp, len};
}

bool is_valid_utf8(std::string_view bytes) {
    std::size_t pos = 0;
    while (pos < bytes.size()) {
        std::size_t bad_len = 0;
        const std::size_t len = sequence_length(bytes, pos, bad_len);
        if (len == 0) {
            return false;
        }
        pos += len;
    }
    return true;
}

std::string utf8_lossy(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    std::size_t pos = 0;
    while (pos < bytes.size()) {
        std::size_t bad_len = 0;
        const std::size_t len = sequence_length(bytes, pos, bad_len);
        if (len == 0) {
            out += REPLACEMENT_UTF8;
            pos += bad_len;
        } else {
            out.append(bytes.substr(pos, len));
            pos += len;
        }
    }
    return out;
}

}  // namespace tavrix
