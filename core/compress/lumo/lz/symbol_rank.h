// Symbol ranking: per-context move-toward-front tables that turn symbols into ranks
// (docs/format.md, "Symbols and rank codes").
//
// Each item's symbol is coded by its rank in the table of its context; a symbol moves toward
// rank 0 every time it is used there, so frequent symbols of a context get small ranks and the
// block's rank-code statistics are sharper than its symbol statistics.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "lumo/lz/lz_format.h"

namespace lumo::lz {

inline constexpr unsigned NUM_RANK_CONTEXTS = 512;

// PROMOTE_TARGET[r] = r - d(r): d is 0 at rank 0 and 1 at rank 1, and grows by one at each of
// these ranks; so ranks 1..36 move up one place and further back the step grows to about
// r * r / 1000 places.
inline constexpr std::array<std::uint16_t, 144> PROMOTE_STEP_RANKS = {
    37,  50,  60,  69,  76,  83,  89,  94,  100, 105, 109, 114, 118, 122, 126, 130, 134, 138,
    141, 145, 148, 151, 154, 158, 161, 164, 167, 170, 172, 175, 178, 181, 183, 186, 189, 191,
    194, 196, 199, 201, 204, 206, 208, 211, 213, 215, 218, 220, 222, 224, 226, 229, 231, 233,
    235, 237, 239, 241, 243, 245, 247, 249, 251, 253, 255, 257, 259, 261, 263, 265, 267, 268,
    270, 272, 274, 276, 278, 279, 281, 283, 285, 286, 288, 290, 292, 293, 295, 297, 299, 300,
    302, 304, 305, 307, 309, 310, 312, 313, 315, 317, 318, 320, 321, 323, 325, 326, 328, 329,
    331, 332, 334, 336, 337, 339, 340, 342, 343, 345, 346, 348, 349, 351, 352, 354, 355, 356,
    358, 359, 361, 362, 364, 365, 367, 368, 369, 371, 372, 374, 375, 377, 378, 379, 381, 382};

inline constexpr std::array<std::uint16_t, NUM_SYMBOLS> PROMOTE_TARGET = [] {
    std::array<std::uint16_t, NUM_SYMBOLS> t{};
    unsigned d = 0;
    std::size_t next_step = 0;
    for (unsigned r = 0; r < NUM_SYMBOLS; ++r) {
        if (r == 1) d = 1;
        if (next_step < PROMOTE_STEP_RANKS.size() && PROMOTE_STEP_RANKS[next_step] == r) {
            ++d;
            ++next_step;
        }
        t[r] = static_cast<std::uint16_t>(r - d);
    }
    return t;
}();
static_assert(PROMOTE_TARGET[0] == 0 && PROMOTE_TARGET[1] == 0 && PROMOTE_TARGET[31] == 30);
static_assert(PROMOTE_TARGET[36] == 35 && PROMOTE_TARGET[37] == 35 && PROMOTE_TARGET[50] == 47);
static_assert(PROMOTE_TARGET[100] == 90 && PROMOTE_TARGET[200] == 160);
static_assert(PROMOTE_TARGET[300] == 209 && PROMOTE_TARGET[382] == 237);

struct SymbolRank {
    std::array<std::uint16_t, NUM_SYMBOLS> order;  // order[r]: the symbol at rank r
    std::array<std::uint16_t, NUM_SYMBOLS> rank;   // rank[s]: the rank of symbol s (inverse)

    // Moves symbol s, now at rank r, to PROMOTE_TARGET[r]: one exchange for ranks below 32,
    // else two (through the midpoint), so a promotion never shifts the ranks in between.
    void promote(std::uint16_t s, std::uint16_t r) {
        const std::uint16_t t = PROMOTE_TARGET[r];
        if (r < 32) {
            exchange(s, r, t);
        } else {
            const auto m = static_cast<std::uint16_t>((r + t) / 2);
            exchange(s, r, m);
            exchange(s, m, t);
        }
    }

private:
    // Symbol s sits at rank a; it trades places with the symbol at rank b.
    void exchange(std::uint16_t s, std::uint16_t a, std::uint16_t b) {
        const std::uint16_t other = order[b];
        order[a] = other;
        order[b] = s;
        rank[other] = a;
        rank[s] = b;
    }
};

// True when order is a permutation of 0..NUM_SYMBOLS-1.
bool is_symbol_permutation(std::span<const std::uint16_t, NUM_SYMBOLS> order);

// The NUM_RANK_CONTEXTS tables of a stream. All of them start from one symbol order, which the
// stream's first block stores; a table is copied from it only when its context is first used,
// so a short stream touches only the tables it needs. All zero bytes is the valid empty state
// (no order yet, no table copied), which lets the codec state come from zeroed memory as is.
class SymbolRanks {
public:
    // False until create(): that is how a block coder knows it is handling the first block.
    bool created() const { return created_ != 0; }

    // Starts every table from `order` (a permutation).
    void create(std::span<const std::uint16_t, NUM_SYMBOLS> order);

    // The table of a context, for promotion: copied from the start order on first use.
    SymbolRank& operator[](unsigned context) {
        if (!copied_[context]) [[unlikely]] {
            tables_[context] = start_;
            copied_[context] = 1;
        }
        return tables_[context];
    }
    // The table of a context as it stands, without copying anything.
    const SymbolRank& operator[](unsigned context) const {
        return copied_[context] ? tables_[context] : start_;
    }

private:
    std::array<SymbolRank, NUM_RANK_CONTEXTS> tables_;
    std::array<std::uint8_t, NUM_RANK_CONTEXTS> copied_;  // 1 once the table is its own
    SymbolRank start_;
    std::uint8_t created_;
};

}  // namespace lumo::lz
