// Byte-order helpers. The container's length fields are little-endian; the fields inside a
// block are big-endian; load32/load64 read the host's (little-endian) order for word compares.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

namespace lumo {

// Moves integers to and from byte pointers of any alignment. load32 and load64 copy bytes as they
// lie, hence this check, while the _be and _le functions build the value by shifts and do not
// depend on the host. The caller must guarantee 4 or 8 accessible bytes.
static_assert(std::endian::native == std::endian::little,
              "the window and table loads assume a little-endian host");

inline std::uint32_t load32(const std::uint8_t* p) {
    std::uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

inline std::uint64_t load64(const std::uint8_t* p) {
    std::uint64_t v;
    std::memcpy(&v, p, 8);
    return v;
}

inline std::uint32_t load32_be(const std::uint8_t* p) {
    // Each byte is widened before its shift, since a plain byte promotes to signed int. Bytes 12
    // 34 56 78 give 0x12345678.
    return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) |
           std::uint32_t{p[3]};
}

inline void store32_be(std::uint8_t* p, std::uint32_t v) {
    p[0] = static_cast<std::uint8_t>(v >> 24);
    p[1] = static_cast<std::uint8_t>(v >> 16);
    p[2] = static_cast<std::uint8_t>(v >> 8);
    p[3] = static_cast<std::uint8_t>(v);
}

inline void store32_le(std::uint8_t* p, std::uint32_t v) {
    p[0] = static_cast<std::uint8_t>(v);
    p[1] = static_cast<std::uint8_t>(v >> 8);
    p[2] = static_cast<std::uint8_t>(v >> 16);
    p[3] = static_cast<std::uint8_t>(v >> 24);
}

inline std::uint32_t load32_le(const std::uint8_t* p) {
    return std::uint32_t{p[0]} | (std::uint32_t{p[1]} << 8) | (std::uint32_t{p[2]} << 16) |
           (std::uint32_t{p[3]} << 24);
}

}  // namespace lumo
