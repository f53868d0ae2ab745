// Context buckets: per two-byte context, a ring of the most recent item positions. A match
// names its source by a reduced offset into its own bucket (docs/format.md, "Buckets"), so the
// decoder finds the source without any search; an entry falls out after RING_SIZE further
// insertions into its bucket, however far back in bytes that is.
#pragma once

#include <array>
#include <cstdint>

#include "lumo/lz/lz_format.h"

namespace lumo::lz {

// The fields run from the small ones to the large one: a bucket that has seen only a few items
// (all its slots are filled from slot 1 on) then touches one or two pages, not three; the
// state comes from zeroed memory that costs a page fault per page first touched.
struct Bucket {
    std::uint16_t head;  // slot of the newest entry
    // Per slot: 0 when filled, later one more than the longest match taken from the slot.
    // No later match from the slot is shorter, so lengths are coded relative to it.
    std::array<std::uint8_t, RING_SIZE> len_floors;
    // Bits 0-24: the item's window position; bits 25-31: len_hint, the length of the match
    // coded there when below 128, else 0 (also 0 for a literal or a predicted pair).
    std::array<std::uint32_t, RING_SIZE> entries;

    static std::uint32_t pos_of(std::uint32_t entry) { return entry & POS_MASK; }
    static std::uint32_t hint_of(std::uint32_t entry) { return entry >> POS_BITS; }

    std::uint32_t entry_at(std::uint16_t slot) const { return entries[slot]; }
    std::uint8_t len_floor_raw(std::uint16_t slot) const { return len_floors[slot]; }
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
    // Returns the item's slot, the new head.
    std::uint16_t insert(std::uint32_t pos, std::uint32_t len) {
        head = static_cast<std::uint16_t>(head + 1 == RING_SIZE ? 0 : head + 1);
        const std::uint32_t hint = len <= MAX_LEN_HINT ? len : 0;
        entries[head] = (hint << POS_BITS) | pos;
        len_floors[head] = 0;
        return head;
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

}  // namespace lumo::lz
