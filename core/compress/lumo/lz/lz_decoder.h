// The LZ block decoder: the exact inverse of the block encoder (docs/format.md), one table
// lookup per code. It keeps the shared model only: a match's source comes from its reduced
// offset, so nothing of the encoder's search is needed here.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>

#include "lumo/lz/lz_format.h"
#include "lumo/lz/lz_model.h"

namespace lumo::lz {

struct LzDecoder : LzModel {
    // While the stream is short the buckets live here instead (young_buckets.h). Last, so that
    // the full tables lie where they would without it.
    YoungBuckets young;

    bool is_young() const { return young.grown == 0; }
    // Bucket k of a young state.
    YoungBucket young_bucket(unsigned k) { return young_bucket_of(young, k); }
    // Ends the young state: the young buckets copied into the full rings. Does nothing once
    // grown.
    [[gnu::noinline]] void grow() { grow_buckets(young); }
    // Rebases every bucket at a window slide, growing the state first.
    void slide() {
        grow();
        LzModel::slide();
    }

    // A fresh state: the model's fresh state, in zeroed memory (several megabytes).
    static std::unique_ptr<LzDecoder> create() { return fresh<LzDecoder>(); }
    // Back to the state create() gives, for the next stream (see LzModel::renew).
    [[nodiscard]] bool reset() { return renew(*this); }

    struct BlockResult {
        std::uint32_t end;       // the position after the last item
        std::uint32_t consumed;  // block bytes used, at most block.size()
    };

    // Decodes one block into window[start...]. `window` is the whole window buffer. Fails
    // (nullopt) on data no encoder writes when decoding it would leave the block, the window's
    // data area or a table, or take work out of proportion to its output: a symbol order that
    // is no permutation, tables past the block's end, an over-subscribed code, an item running
    // past the data area or past the block's stored end position. Bytes past the block's end
    // read as zeros.
    std::optional<BlockResult> decode_block(std::span<const std::uint8_t> block,
                                            std::uint8_t* window, std::uint32_t start);
};

}  // namespace lumo::lz
