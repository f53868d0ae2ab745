// Quoting of names for reports: one line, every byte accounted for.
#pragma once

#include <string>
#include <string_view>

namespace tavrix {

// `bytes` between single quotes: well-formed UTF-8 text as it is, every byte of an
// ill-formed part and every control character (below 0x20, and 0x7F) as \xHH with
// upper-case digits. So "a\xffb" shows as 'a\xFFb' and a line feed as \x0A: a name
// that is not text still shows which file it is, and a report stays on one line.
std::string quote_for_report(std::string_view bytes);

}  // namespace tavrix
