// Quoting of names for reports.
#include "quote.h"

#include "utf8.h"

namespace tavrix {

std::string quote_for_report(std::string_view bytes) {
    static constexpr char DIGITS[] = "0123456789ABCDEF";
    std::string out = "'";
    // Enough for the quotes and unescaped bytes; an escape turns one byte into four, so the string
    // may still grow.
    out.reserve(bytes.size() + 2);
    const auto escape = [&out](unsigned char b) {
        out += "\\x";
        // High half first: 0x1F gives 1, then F.
        out += DIGITS[b >> 4];
        out += DIGITS[b & 15];
    };
    for (std::size_t pos = 0; pos < bytes.size();) {
        const Utf8Step step = decode_utf8(bytes, pos);
        const std::string_view part = bytes.substr(pos, step.length);
        pos += step.length;
        // Tested before the code point is used, so an ill-formed part shows its own bytes.
        if (!is_valid_utf8(part)) {
            for (const char c : part) {
                escape(static_cast<unsigned char>(c));
            }
        } else if (step.code_point < 0x20 || step.code_point == 0x7F) {
            // Both cases fit one byte, so the cast loses nothing.
            escape(static_cast<unsigned char>(step.code_point));
        } else {
            out += part;
        }
    }
    out += '\'';
    return out;
}

}  // namespace tavrix
