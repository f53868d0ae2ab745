// UTF-8 validation by code point: each sequence is decoded and its value checked against the
// range its length may carry.
#include "lumo/common/utf8.h"

#include <cstddef>

namespace lumo {

bool is_valid_utf8(std::string_view bytes) {
    std::size_t pos = 0;
    while (pos < bytes.size()) {
        const auto lead = static_cast<unsigned char>(bytes[pos]);
        if (lead < 0x80) {
            ++pos;
            continue;
        }
        // The lead byte's high bits give the length and keep 5, 4 or 3 payload bits; the
        // smallest value of each length rules out overlong forms.
        std::size_t length = 0;
        char32_t smallest = 0;
        if ((lead & 0xE0) == 0xC0) {
            length = 2;
            smallest = 0x80;
        } else if ((lead & 0xF0) == 0xE0) {
            length = 3;
            smallest = 0x800;
        } else if ((lead & 0xF8) == 0xF0) {
            length = 4;
            smallest = 0x10000;
        } else {
            return false;  // a continuation byte, or F8..FF
        }
        if (bytes.size() - pos < length) {
            return false;
        }
        char32_t value = lead & (0x7Fu >> length);
        for (std::size_t k = 1; k < length; ++k) {
            const auto next = static_cast<unsigned char>(bytes[pos + k]);
            if ((next & 0xC0) != 0x80) {
                return false;
            }
            value = (value << 6) | (next & 0x3Fu);
        }
        if (value < smallest || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) {
            return false;
        }
        pos += length;
    }
    return true;
}

}  // namespace lumo
