// Context buckets: rings of the most recent item positions per two-byte context, and the
// encoder's hash chains over each ring.
//
// A match is not named by its distance in bytes but by its reduced offset: how many items
// entered the same bucket after its source did (0 = the newest). Encoder and decoder keep
// identical buckets, so the decoder turns a reduced offset back into a position without any
// search. Entries fall out of a bucket after RING_SIZE further insertions into it, however far
// back in bytes that is.
#pragma once

#include <array>
#include <cstdint>

#include "lumo/lz/lz_format.h"

namespace lumo::lz {

struct Bucket {
    // Bits 0-24: the item's window position; bits 25-31: len_hint, the length of the match
    // coded there when below 128, else 0 (also 0 for a literal or a predicted pair).
    std::array<std::uint32_t, RING_SIZE> entries;
    std::uint16_t head;  // slot of the newest entry
    // Per slot: 0 when filled, later one more than the longest match taken from the slot.
    // No later match from the slot is shorter, so lengths are coded relative to it.
    std::array<std::uint8_t, RING_SIZE> len_floors;

    static std::uint32_t pos_of(std::uint32_t entry) { return entry & POS_MASK; }
    static std::uint32_t hint_of(std::uint32_t entry) { return entry >> POS_BITS; }

    std::uint32_t pos_at(std::uint16_t slot) const { return pos_of(entries[slot]); }
    // The hint and floor of a slot as the length coding uses them: values 0..3 read as 4.
    std::uint32_t len_hint_at(std::uint16_t slot) const {
        const std::uint32_t h = hint_of(entries[slot]);
        return h < MIN_MATCH ? MIN_MATCH : h;
    }
    std::uint32_t len_floor_at(std::uint16_t slot) const {
        const std::uint32_t f = len_floors[slot];
        return f < MIN_MATCH ? MIN_MATCH : f;
    }

    // Enters an item at pos; len is the match length, 0 for a literal or a predicted pair.
    void insert(std::uint32_t pos, std::uint32_t len) {
        head = static_cast<std::uint16_t>(head + 1 == RING_SIZE ? 0 : head + 1);
        const std::uint32_t hint = len <= MAX_LEN_HINT ? len : 0;
        entries[head] = (hint << POS_BITS) | pos;
        len_floors[head] = 0;
    }

    std::uint16_t dist_of(std::uint16_t slot) const {
        return static_cast<std::uint16_t>((head + RING_SIZE - slot) % RING_SIZE);
    }

    // The slot of a reduced offset. For 0..RING_SIZE-1 the inverse of dist_of; a larger value
    // (only a malformed stream has one) still gives a slot inside the ring.
    std::uint16_t slot_of(std::uint32_t dist) const {
        return static_cast<std::uint16_t>(((head + RING_SIZE - dist) & 0xFFFFu) % RING_SIZE);
    }

    void raise_floor(std::uint16_t slot, std::uint32_t len) {
        if (len >= MIN_MATCH && len >= len_floors[slot]) {
            len_floors[slot] = static_cast<std::uint8_t>(len + 1);
        }
    }

    // Moves every position down by shift at a window slide; positions below it become 0.
    void rebase(std::uint32_t shift) {
        for (std::uint32_t& e : entries) {
            const std::uint32_t pos = pos_of(e);
            e = (e & ~POS_MASK) | (pos < shift ? 0 : pos - shift);
        }
    }
};

// The hash of the four bytes at a position (x: their little-endian value).
inline std::uint32_t hash4(std::uint32_t x) {
    const std::uint64_t v = x;
    return static_cast<std::uint32_t>((v * 13131u + v / 13131u) % HASH_SIZE);
}

// Per bucket: chains of its slots whose positions start with equal 4-byte hashes, newest first.
// Links are never rewritten when a slot is reused, so a chain is valid only while positions
// keep decreasing along it (see for_each_candidate).
struct HashChains {
    std::array<std::uint16_t, HASH_SIZE> heads;  // newest slot per hash, or NO_SLOT
    std::array<std::uint16_t, RING_SIZE> links;  // per slot: the previous head of its chain

    void insert(std::uint32_t hash, std::uint16_t slot) {
        links[slot] = heads[hash];
        heads[hash] = slot;
    }

    // After the bucket was rebased: forget every slot whose position dropped to 0.
    void clean(const Bucket& bucket) {
        for (std::uint16_t& h : heads) {
            if (h != NO_SLOT && bucket.pos_at(h) == 0) h = NO_SLOT;
        }
        for (std::uint16_t& l : links) {
            if (l != NO_SLOT && bucket.pos_at(l) == 0) l = NO_SLOT;
        }
    }

    // Calls visit(slot, pos) for the slots to examine for a position with this hash: the head,
    // then link after link, at most limit slots, ending at an empty link or at a slot whose
    // position is not strictly below the previous one (reused since it was linked: the rest
    // of the chain is stale). visit returns false to stop early.
    template <class Visit>
    void for_each_candidate(std::uint32_t hash, const Bucket& bucket, std::uint64_t limit,
                            Visit&& visit) const {
        std::uint16_t c = heads[hash];
        if (c == NO_SLOT || limit == 0) return;
        std::uint32_t pos = bucket.pos_at(c);
        for (std::uint64_t k = 0;;) {
            if (!visit(c, pos)) return;
            if (++k >= limit) return;
            const std::uint16_t next = links[c];
            if (next == NO_SLOT) return;
            const std::uint32_t next_pos = bucket.pos_at(next);
            if (next_pos >= pos) return;
            c = next;
            pos = next_pos;
        }
    }
};

}  // namespace lumo::lz
