// The longest-match search over one bucket's hash chain.
#include "lumo/lz/match_finder.h"

#include <algorithm>

namespace lumo::lz {

std::optional<Match> find_match(const HashChains& chains, const Bucket& bucket,
                                const std::uint8_t* window, std::uint32_t end, std::uint32_t pos,
                                std::uint32_t hash, std::uint64_t limit) {
    const std::uint8_t* cur = window + pos;
    const std::uint32_t x = load32(cur);
    std::uint32_t best_len = MIN_MATCH - 1;
    std::uint32_t best_hint = 0;
    std::uint32_t best_floor = 0;
    std::uint16_t best_slot = 0;
    // Always the four bytes at offset best_len - 3: a candidate can beat the best only if it
    // agrees there, since offset best_len is where the best first disagrees. One compare
    // rejects most candidates before they are measured.
    std::uint32_t probe = x;

    chains.for_each_candidate(hash, bucket, limit, [&](std::uint16_t slot, std::uint32_t q) {
        const std::uint8_t* cand = window + q;
        if (load32(cand + best_len - 3) != probe) return true;
        const std::uint32_t n = match_length(cur, cand);
        if (n > best_len) {  // on equal lengths the newer slot, found first, stays
            best_len = n;
            best_slot = slot;
            best_hint = Bucket::hint_of(bucket.entries[slot]);
            best_floor = bucket.len_floors[slot];
            probe = load32(cur + best_len - 3);
        }
        // The walk's stop rules are part of what fixes the encoder's output: the longest
        // codable length; a length past the best source's own coded length; a length below
        // the best source's floor.
        if (n == MAX_MATCH) return false;
        if (best_hint != 0 && n > best_hint) return false;
        if (n < best_floor) return false;
        return true;
    });

    if (best_len < MIN_MATCH || pos + best_len >= end) return std::nullopt;
    return Match{bucket.dist_of(best_slot), best_len, std::max(best_hint, MIN_MATCH),
                 std::max(best_floor, MIN_MATCH)};
}

}  // namespace lumo::lz
