// The encoder's match finder: hash chains over every bucket's ring, the longest-match search
// and the look-ahead test of the lazy parse (docs/format.md, "How the encoder chooses its
// items"). The decoder needs none of it: a match carries its source as a reduced offset.
#pragma once

#include <algorithm>
#include <bit>
#include <cstdint>
#include <optional>

#include "lumo/common/byte_order.h"
#include "lumo/lz/bucket.h"
#include "lumo/lz/lz_config.h"
#include "lumo/lz/lz_format.h"

namespace lumo::lz {

// The hash of the four bytes at a position (x: their little-endian value), in 64 bits.
inline std::uint32_t hash4(std::uint32_t x) {
    const std::uint64_t v = x;
    return static_cast<std::uint32_t>((v * HASH_MULTIPLIER + v / HASH_MULTIPLIER) % HASH_SIZE);
}

// A hint to the cache: the line holding p will be read soon. Never faults, changes nothing.
inline void prefetch(const void* p) { __builtin_prefetch(p); }

// Per bucket: chains of its slots whose positions start with equal 4-byte hashes, newest first.
// Links are never rewritten when a slot is reused, so a chain is valid only while positions
// keep decreasing along it (see for_each_candidate).
//
// Slots are stored XOR NO_SLOT, so that all zero bytes mean "every chain empty": the encoder's
// tables come from zeroed memory and are never filled, and a stream touches only the parts it
// uses.
class HashChains {
public:
    std::uint16_t head(std::uint32_t hash) const { return decode(heads_[hash]); }  // or NO_SLOT
    std::uint16_t link(std::uint16_t slot) const { return decode(links_[slot]); }  // or NO_SLOT

    // Empties every chain: the state of fresh (zeroed) tables.
    void clear() {
        heads_.fill(0);
        links_.fill(0);
    }

    void insert(std::uint32_t hash, std::uint16_t slot) {
        links_[slot] = heads_[hash];
        heads_[hash] = decode(slot);
    }

    // After the bucket was rebased: forget every slot whose position dropped to 0.
    void clean(const Bucket& bucket) {
        constexpr std::uint16_t EMPTY = 0;  // NO_SLOT as stored
        for (std::uint16_t& h : heads_) {
            if (h != EMPTY && bucket.pos_at(decode(h)) == 0) h = EMPTY;
        }
        for (std::uint16_t& l : links_) {
            if (l != EMPTY && bucket.pos_at(decode(l)) == 0) l = EMPTY;
        }
    }

    void prefetch_head(std::uint32_t hash) const { prefetch(&heads_[hash]); }
    void prefetch_link(std::uint16_t slot) const { prefetch(&links_[slot]); }

    // Calls visit(slot, pos) for the slots to examine for a position with this hash: the head,
    // then link after link, at most limit slots, ending at an empty link or at a slot whose
    // position is not strictly below the previous one (reused since it was linked: the rest
    // of the chain is stale). visit returns false to stop early.
    template <class Visit>
    void for_each_candidate(std::uint32_t hash, const Bucket& bucket, std::uint64_t limit,
                            Visit&& visit) const {
        std::uint16_t c = head(hash);
        if (c == NO_SLOT || limit == 0) return;
        std::uint32_t pos = bucket.pos_at(c);
        for (std::uint64_t examined = 0;;) {
            if (!visit(c, pos)) return;
            if (++examined >= limit) return;
            const std::uint16_t next = link(c);
            if (next == NO_SLOT) return;
            const std::uint32_t next_pos = bucket.pos_at(next);
            if (next_pos >= pos) return;
            c = next;
            pos = next_pos;
        }
    }

private:
    // Stored form <-> slot; the same XOR both ways.
    static std::uint16_t decode(std::uint16_t v) { return static_cast<std::uint16_t>(v ^ NO_SLOT); }

    std::array<std::uint16_t, HASH_SIZE> heads_;  // newest slot per hash
    std::array<std::uint16_t, RING_SIZE> links_;  // per slot: the previous head of its chain
};

// The keys of a position that the parse looks up several times: its bucket context and the
// hash of its four bytes. Both depend only on the window bytes, which the parse never
// changes, so they are computed once per position and kept for the few positions ahead that
// the prefetch stages, the look-ahead and the search all use.
struct PositionKeys {
    std::uint32_t pos;
    std::uint32_t bucket;
    std::uint32_t hash;
};

class KeyRing {
public:
    KeyRing() {
        for (PositionKeys& k : keys_) k.pos = ~std::uint32_t{0};
    }
    const PositionKeys& at(const std::uint8_t* window, std::uint32_t q) {
        PositionKeys& k = keys_[q % SIZE];
        if (k.pos != q) k = {q, bucket_context(window, q), hash4(load32(window + q))};
        return k;
    }

private:
    static constexpr std::uint32_t SIZE = 4;  // the positions p .. p + 3
    std::array<PositionKeys, SIZE> keys_;
};

// The parse loop's look-ahead for the match finder. Every search is a chain of dependent
// loads (the hash head, the slot's bucket entry, the candidate's window bytes, the next link),
// each likely a cache miss in tables of megabytes and a 32 MiB window, and on data with few
// matches nearly every position searches. So while position p is coded, the loads of the
// next positions are started one stage each, deepest for the nearest: the hash head of p + 3,
// the head slot's bucket entry and link for p + 2, the head candidate's window bytes and the
// second slot's entry for p + 1. Each stage reads only lines that the stage before fetched a
// position earlier. A prefetch changes no state: after a match the next position is further
// on and the work is merely wasted.
struct SearchPrefetch {
    // Stage for the position that will be searched three positions from now.
    static void head(const std::array<HashChains, NUM_BUCKETS>& chains, const PositionKeys& k) {
        chains[k.bucket].prefetch_head(k.hash);
    }
    // Two positions from now: the head slot's entry and its link.
    static void entry(const std::array<HashChains, NUM_BUCKETS>& chains,
                      const std::array<Bucket, NUM_BUCKETS>& buckets, const PositionKeys& k) {
        const std::uint16_t c = chains[k.bucket].head(k.hash);
        if (c == NO_SLOT) return;
        prefetch(&buckets[k.bucket].entries[c]);
        chains[k.bucket].prefetch_link(c);
    }
    // The next position: the head candidate's bytes and the second slot's entry.
    static void bytes(const std::array<HashChains, NUM_BUCKETS>& chains,
                      const std::array<Bucket, NUM_BUCKETS>& buckets, const std::uint8_t* window,
                      const PositionKeys& k) {
        const std::uint16_t c = chains[k.bucket].head(k.hash);
        if (c == NO_SLOT) return;
        prefetch(window + buckets[k.bucket].pos_at(c));
        const std::uint16_t next = chains[k.bucket].link(c);
        if (next != NO_SLOT) prefetch(&buckets[k.bucket].entries[next]);
    }
};

// A match found by find_match.
struct Match {
    std::uint16_t dist;      // reduced offset of the source slot
    std::uint32_t len;       // MIN_MATCH..MAX_MATCH
    std::uint32_t len_hint;  // the source slot's hint, at least MIN_MATCH
    std::uint32_t len_floor; // the source slot's floor, at least MIN_MATCH
};

// How many leading bytes of a and b agree, at most MAX_MATCH, compared 8 bytes at a time.
// Reads MAX_MATCH bytes from both whatever the result.
inline std::uint32_t match_length(const std::uint8_t* a, const std::uint8_t* b) {
    for (std::uint32_t i = 0; i < MAX_MATCH; i += 8) {
        const std::uint64_t x = load64(a + i) ^ load64(b + i);
        if (x != 0) return i + static_cast<std::uint32_t>(std::countr_zero(x)) / 8;
    }
    return MAX_MATCH;
}

// find_match on any layout: `chains` has HashChains::for_each_candidate for `bucket`, which has
// Bucket's read operations (a Bucket with its HashChains, or a young bucket, young_buckets.h).
template <class Chains, class B>
[[gnu::always_inline]] inline std::optional<Match> find_match_in(const Chains& chains, const B& bucket,
                                          const std::uint8_t* window, std::uint32_t end,
                                          std::uint32_t pos, std::uint32_t hash,
                                          std::uint64_t limit) {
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
            best_hint = Bucket::hint_of(bucket.entry_at(slot));
            best_floor = bucket.len_floor_raw(slot);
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

// The longest earlier occurrence of the bytes at pos among the entries of pos's own bucket,
// found through the hash chain of the four bytes at pos (at most `limit` slots, newest first).
// pos must not be in the bucket yet. A match that would reach `end` is dropped whole. Reads up
// to MAX_MATCH bytes past pos, which the window slack covers.
// `hash` is hash4 of the four bytes at pos.
std::optional<Match> find_match(const HashChains& chains, const Bucket& bucket,
                                const std::uint8_t* window, std::uint32_t end, std::uint32_t pos,
                                std::uint32_t hash, std::uint64_t limit);

inline std::optional<Match> find_match(const HashChains& chains, const Bucket& bucket,
                                       const std::uint8_t* window, std::uint32_t end,
                                       std::uint32_t pos, std::uint64_t limit) {
    return find_match(chains, bucket, window, end, pos, hash4(load32(window + pos)), limit);
}

// True when the n bytes (n >= 4) at a and b are equal. The far end is compared first, where a
// candidate that is not long enough most likely differs.
inline bool bytes_equal(const std::uint8_t* a, const std::uint8_t* b, std::uint32_t n) {
    if (load32(a + n - 4) != load32(b + n - 4)) return false;
    for (std::uint32_t i = 0; i + 4 < n; i += 4) {
        if (load32(a + i) != load32(b + i)) return false;
    }
    return true;
}

// The lazy parse's look-ahead: does position q have an earlier occurrence of its next t bytes
// (t >= 4) among the first `limit` candidates of its chain (`hash`, hash4 of the bytes at q) in
// its own bucket? It decides only and changes nothing. Its compares may run past the end of
// data; such a candidate only makes the encoder prefer a literal.
template <class Chains, class B>
[[gnu::always_inline]] inline bool has_occurrence(const Chains& chains, const B& bucket,
                           const std::uint8_t* window, std::uint32_t q, std::uint32_t hash,
                           std::uint32_t t, std::uint64_t limit) {
    bool found = false;
    chains.for_each_candidate(hash, bucket, limit,
                              [&](std::uint16_t, std::uint32_t c) {
                                  found = bytes_equal(window + c, window + q, t);
                                  return !found;
                              });
    return found;
}

}  // namespace lumo::lz
