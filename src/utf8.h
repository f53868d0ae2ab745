// UTF-8 for the front end: strict validation (passwords, command-line words), encoding and
// decoding of code points (the Windows layer's UTF-16 conversions), and lossy conversion for
// display.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tavrix {

// One step of a walk over UTF-8: the code point found and the bytes it took.
struct Utf8Step {
    char32_t code_point = 0;
    std::size_t length = 0;  // at least 1
};

// Appends the UTF-8 form of `code_point` (at most U+10FFFF) to `out`.
void append_utf8(std::string& out, char32_t code_point);

// Decodes the sequence that starts at `pos` (below bytes.size()). An ill-formed part
// decodes as U+FFFD over its maximal ill-formed subpart, the same part that utf8_lossy
// replaces, so a walk always moves forward and never reads past the end.
Utf8Step decode_utf8(std::string_view bytes, std::size_t pos);

// True when `bytes` is well-formed UTF-8: no overlong forms, no encoded surrogates
// (U+D800..U+DFFF), nothing above U+10FFFF, no stray continuation byte and no
// sequence cut short at the end.
bool is_valid_utf8(std::string_view bytes);

// `bytes` with every ill-formed part replaced by U+FFFD, one replacement for each
// maximal ill-formed subpart, so a report can quote a word that is not valid text.
std::string utf8_lossy(std::string_view bytes);

}  // namespace tavrix
