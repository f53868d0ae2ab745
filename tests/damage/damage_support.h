// Helpers for the damage tests: a seeded generator, outcome checks, a block decoder of its own,
// and (support/block_builder.h) the builder of hand-made streams.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <numeric>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "lumo/lumo/lumo.h"
#include "lumo/lumo/stream_format.h"
#include "lumo/lz/lz_decoder.h"
#include "support/block_builder.h"
#include "support/data.h"
#include "support/files.h"

namespace tavrix_test::damage {

using Bytes = std::vector<std::uint8_t>;
namespace lz = lumo::lz;

inline constexpr char INVALID_DATA[] = "invalid data";
inline constexpr char END_OF_DATA[] = "failed to fill whole buffer";
inline constexpr char BAD_HEADER[] = "invalid utf-8 version str";

using tavrix_test::Rng;

// Decompresses from an exact-size heap copy, so that AddressSanitizer sees any read past the
// stream's last byte. Returns the output and the error text ("" on success).
inline std::pair<Bytes, std::string> decompress_exact(std::span<const std::uint8_t> stream) {
    const Bytes copy(stream.begin(), stream.end());  // a range-built vector has just its size
    return decompress_bytes(copy);
}

// The format has no checksum, so damaged data may well decode to something; what it must not
// do is end in anything but a result or one of the codec's own errors.
inline ::testing::AssertionResult ends_cleanly(const std::string& error) {
    if (error.empty() || error == INVALID_DATA || error == END_OF_DATA || error == BAD_HEADER) {
        return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure() << "unexpected error \"" << error << "\"";
}

// A block decoder with its own window, for tests that call the block decoder directly; every
// block goes in as an exact-size heap copy, so AddressSanitizer sees reads past its end.
class DirectDecoder {
public:
    DirectDecoder()
        : decoder_(lz::LzDecoder::create()),
          window_(static_cast<std::uint8_t*>(std::calloc(lz::WINDOW_BUFFER_SIZE, 1)), &std::free) {
        if (!window_) std::abort();
    }

    std::optional<lz::LzDecoder::BlockResult> decode(std::span<const std::uint8_t> block, std::uint32_t start) {
        const Bytes copy(block.begin(), block.end());
        return decoder_->decode_block(copy, window_.get(), start);
    }

    lz::LzDecoder& state() { return *decoder_; }
    const std::uint8_t* window() const { return window_.get(); }

private:
    std::unique_ptr<lz::LzDecoder> decoder_;
    std::unique_ptr<std::uint8_t, decltype(&std::free)> window_;
};

}  // namespace tavrix_test::damage
