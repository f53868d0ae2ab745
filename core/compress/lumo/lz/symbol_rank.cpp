// Symbol-rank tables: creation from the first block's symbol order.
#include "lumo/lz/symbol_rank.h"

namespace lumo::lz {

bool is_symbol_permutation(std::span<const std::uint16_t, NUM_SYMBOLS> order) {
    std::array<bool, NUM_SYMBOLS> seen{};
    for (std::uint16_t s : order) {
        // The range test comes first because s indexes seen.
        if (s >= NUM_SYMBOLS || seen[s]) return false;
        seen[s] = true;
    }
    // NUM_SYMBOLS entries, all in range and none repeated, must include every symbol, so nothing
    // needs a search for missing ones.
    return true;
}

void SymbolRanks::create(std::span<const std::uint16_t, NUM_SYMBOLS> order) {
    for (std::uint16_t r = 0; r < NUM_SYMBOLS; ++r) {
        start_.order[r] = order[r];
        start_.rank[order[r]] = r;
    }
    // With its flag at 0 a context reads start_, whatever tables_ still holds.
    copied_.fill(0);
    created_ = 1;
}

}  // namespace lumo::lz
