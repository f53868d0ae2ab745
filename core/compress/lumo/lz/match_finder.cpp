// The longest-match search over one bucket's hash chain.
#include "lumo/lz/match_finder.h"

namespace lumo::lz {

std::optional<Match> find_match(const HashChains& chains, const Bucket& bucket,
                                const std::uint8_t* window, std::uint32_t end, std::uint32_t pos,
                                std::uint32_t hash, std::uint64_t limit) {
    return find_match_in(chains, bucket, window, end, pos, hash, limit);
}

}  // namespace lumo::lz
