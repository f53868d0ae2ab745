// What the C interface's files (c_api.cpp: status texts, push and one-shot functions;
// c_api_pull.cpp: the pull functions) share: the buffer sizes, the thread setting, the
// statistics and the guard that keeps exceptions inside.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "lumo/lumo/encoder_threads.h"
#include "tavrix/tavrix.h"

namespace lumo::c_api {

// The recommended buffer sizes of the push functions (their reasons are in tavrix.h). The
// decoder's input size is also the pull function's read-ahead.
inline constexpr std::size_t ENCODE_IN_SIZE = std::size_t{1} << 20;
inline constexpr std::size_t ENCODE_OUT_SIZE = std::size_t{1} << 20;
inline constexpr std::size_t DECODE_IN_SIZE = std::size_t{64} << 10;
inline constexpr std::size_t DECODE_OUT_SIZE = std::size_t{1} << 20;

inline std::optional<EncoderThreads> threads_of(int threads) {
    switch (threads) {
        case TAVRIX_THREADS_AUTO: return EncoderThreads::Auto;
        case TAVRIX_THREADS_ONE: return EncoderThreads::One;
        case TAVRIX_THREADS_TWO: return EncoderThreads::Two;
        default: return std::nullopt;
    }
}

inline void fill_stats(tavrix_stats* stats, std::uint64_t in, std::uint64_t out, bool trailing) {
    if (stats == nullptr) return;
    stats->bytes_in = in;
    stats->bytes_out = out;
    stats->trailing_data = trailing ? 1 : 0;
}

// Runs `body`, turning a failed allocation (the only exception the codec throws) into its
// status. A callback that throws is outside the contract; it is reported the same way rather
// than let out through a C interface.
template <class Body>
tavrix_status guarded(Body&& body) noexcept {
    try {
        return body();
    } catch (...) {
        return TAVRIX_ERROR_OUT_OF_MEMORY;
    }
}

}  // namespace lumo::c_api
