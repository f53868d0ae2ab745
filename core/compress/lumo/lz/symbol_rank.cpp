// Symbol-rank tables: creation from the first block's symbol order.
#include "lumo/lz/symbol_rank.h"

namespace lumo::lz {

bool is_symbol_permutation(std::span<const std::uint16_t, NUM_SYMBOLS> order) {
    std::array<bool, NUM_SYMBOLS> seen{};
    for (std::uint16_t s : order) {
        if (s >= NUM_SYMBOLS || seen[s]) return false;
        seen[s] = true;
    }
    return true;
}

void create_symbol_ranks(std::vector<SymbolRank>& tables,
                         std::span<const std::uint16_t, NUM_SYMBOLS> order) {
    SymbolRank first;
    for (std::uint16_t r = 0; r < NUM_SYMBOLS; ++r) {
        first.order[r] = order[r];
        first.rank[order[r]] = r;
    }
    tables.assign(NUM_RANK_CONTEXTS, first);
}

}  // namespace lumo::lz
