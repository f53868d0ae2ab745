// Codec state: creation and window slides.
#include "lumo/lz/lz.h"

#include <cstdlib>
#include <new>
#include <type_traits>

namespace lumo::lz {

// The state types are implicit-lifetime aggregates whose fresh value is all zero bytes: the
// allocation function creates the object in the zeroed storage, with those bytes as its value
// (a new-expression would default-initialise it and leave the values indeterminate).
static_assert(std::is_trivially_default_constructible_v<LzEncoder> &&
              std::is_trivially_destructible_v<LzEncoder>);
static_assert(std::is_trivially_default_constructible_v<LzDecoder> &&
              std::is_trivially_destructible_v<LzDecoder>);

void* LzModel::operator new(std::size_t size) {
    void* p = std::calloc(1, size);
    if (p == nullptr) throw std::bad_alloc();  // the front end reports it and ends the run
    return p;
}

void LzModel::operator delete(void* p) { std::free(p); }

std::unique_ptr<LzEncoder> LzEncoder::create() {
    std::unique_ptr<LzEncoder> enc(static_cast<LzEncoder*>(operator new(sizeof(LzEncoder))));
    enc->after_literal = true;
    return enc;
}

std::unique_ptr<LzDecoder> LzDecoder::create() {
    std::unique_ptr<LzDecoder> dec(static_cast<LzDecoder*>(operator new(sizeof(LzDecoder))));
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
