// The container's fixed fields (see docs/format.md, "Stream"): the stream header and the
// little-endian length field that frames every block record and, as 0, ends the stream.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace lumo {

// "0.1.0" and seven zero bytes. A decoder only checks that the 12 bytes are valid UTF-8.
inline constexpr std::array<std::uint8_t, 12> STREAM_HEADER = {'0', '.', '1', '.', '0', 0, 0, 0, 0, 0, 0, 0};
inline constexpr std::size_t STREAM_HEADER_BYTES = STREAM_HEADER.size();
inline constexpr std::size_t LENGTH_FIELD_BYTES = 4;

// The text of the error for a header that is not UTF-8 (other malformed streams get a bare
// "invalid data").
inline constexpr const char* INVALID_HEADER_TEXT = "invalid utf-8 version str";

}  // namespace lumo
