// concat: joins pieces of text into one string in a single allocation.
#pragma once

#include <string>
#include <string_view>

namespace tavrix {

// Used instead of chains of operator+, which also keeps g++ 12's -Wrestrict false
// positive on `"literal" + std::string` away.
template <class... Parts>
std::string concat(const Parts&... parts) {
    const std::string_view views[] = {std::string_view(parts)...};
    std::size_t size = 0;
    for (const std::string_view v : views) {
        size += v.size();
    }
    std::string out;
    out.reserve(size);
    for (const std::string_view v : views) {
        out += v;
    }
    return out;
}

}  // namespace tavrix
