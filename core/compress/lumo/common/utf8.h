// UTF-8: strict validation (the stream header, passwords, command-line words) and lossy
// conversion for display.
#pragma once

#include <string>
#include <string_view>

namespace lumo {

// True when `bytes` is well-formed UTF-8: no overlong forms, no encoded surrogates
// (U+D800..U+DFFF), nothing above U+10FFFF, no stray continuation byte and no
// sequence cut short at the end.
bool is_valid_utf8(std::string_view bytes);

// `bytes` with every ill-formed part replaced by U+FFFD, one replacement for each
// maximal ill-formed subpart, so a report can quote a word that is not valid text.
std::string utf8_lossy(std::string_view bytes);

}  // namespace lumo
