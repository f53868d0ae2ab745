// Codec state: creation and window slides.
#include "lumo/lz/lz.h"

namespace lumo::lz {

std::unique_ptr<LzEncoder> LzEncoder::create() {
    auto enc = std::make_unique<LzEncoder>();  // value-initialised: all zero
    enc->after_literal = true;
    for (HashChains& c : enc->chains) c.clear();
    return enc;
}

std::unique_ptr<LzDecoder> LzDecoder::create() {
    auto dec = std::make_unique<LzDecoder>();
    dec->after_literal = true;
    return dec;
}

void LzModel::slide() {
    for (Bucket& b : buckets) b.rebase(SLIDE_SHIFT);
}

void LzEncoder::slide() {
    LzModel::slide();
    for (std::uint32_t i = 0; i < NUM_BUCKETS; ++i) chains[i].clean(buckets[i]);
}

}  // namespace lumo::lz
