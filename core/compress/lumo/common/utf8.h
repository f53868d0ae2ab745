// UTF-8 validation, for the stream header: its 12 bytes must be text.
#pragma once

#include <string_view>

namespace lumo {

// True when `bytes` is well-formed UTF-8: no overlong forms, no encoded surrogates
// (U+D800..U+DFFF), nothing above U+10FFFF, no stray continuation byte and no
// sequence cut short at the end.
bool is_valid_utf8(std::string_view bytes);

}  // namespace lumo
