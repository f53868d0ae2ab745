// Young buckets: the layout of the buckets (and of the encoder's hash chains) while a stream is
// short.
//
// Why: a full bucket is a 15 KiB ring and the encoder's chains of a bucket another 13 KiB, all
// in zeroed memory that the system hands out a page at a time on first touch. A bucket that
// has seen a few items touches a page of its ring, and in the encoder one or two pages of chain
// heads (they are indexed by hash); a 1,000-byte input uses some 150 of the 256 contexts and so
// faulted in about 360 pages of buckets and chains to code 1 KB, most of the cost of a small
// file. While the stream is young, each bucket keeps its slots below YOUNG_SLOTS in chunks of
// YOUNG_CHUNK_SLOTS slots handed out from one pool in first-use order, and the encoder keeps
// each slot's hash in the chunk instead of chains: the pages touched grow with the items coded,
// not with the contexts used.
//
// The young layout holds the same model as the full one: a slot number, the head, an entry and
// a floor mean exactly what they mean in the ring, so the streams are the same bytes. Slots at
// YOUNG_SLOTS and above are never filled while young (the stream grows first); only a damaged
// stream names them, and their floors are then kept in the full ring, where they belong anyway.
//
// How it ends: once per stream (LzEncoder::grow, LzDecoder::grow), before an item whose bucket would fill slot
// YOUNG_SLOTS, before a block that would take the stream past its young budget, and before a
// window slide. The chunks are copied into the full rings, the encoder rebuilds its chains by
// replaying each bucket's inserts in slot order (the order they were made in, since no ring
// has wrapped), and from then on the parse and the block decoder run their full-layout loops,
// which know nothing of the young state: a long input pays one test per block. An input whose
// first block is already past the budget grows before its first item and copies nothing.
//
// All zero bytes is the fresh young state (every bucket empty, no chunk handed out), as the
// codec state requires. The encoder and the decoder keep it after all their other tables, so
// that a grown state's tables lie where they would without it.
#pragma once

#include <array>
#include <cstdint>

#include "lumo/lz/bucket.h"
#include "lumo/lz/lz_format.h"

namespace lumo::lz {

inline constexpr std::uint32_t YOUNG_CHUNK_SLOTS = 16;
inline constexpr std::uint32_t YOUNG_CHUNKS = 16;  // per bucket
inline constexpr std::uint32_t YOUNG_SLOTS = YOUNG_CHUNK_SLOTS * YOUNG_CHUNKS;
static_assert(YOUNG_SLOTS < RING_SIZE, "a young ring never wraps");

// The young budgets: a stream stays young while the encoder has parsed at most this many bytes,
// or the decoder decoded at most this many items (never more than bytes). A young parse finds
// its candidates by scanning the bucket's slots rather than by chains; the budget keeps that
// scan to inputs where it costs less than the full state's first touches.
inline constexpr std::uint32_t YOUNG_BYTES = 65536;
inline constexpr std::uint32_t YOUNG_ITEMS = 65536;

// Sixteen consecutive slots of one bucket: two cache lines.
struct YoungChunk {
    std::array<std::uint32_t, YOUNG_CHUNK_SLOTS> entries;  // as Bucket::entries
    std::array<std::uint16_t, YOUNG_CHUNK_SLOTS> hashes;   // encoder: hash4 at the slot's position
    std::array<std::uint8_t, YOUNG_CHUNK_SLOTS> len_floors;  // as Bucket::len_floors
    std::array<std::uint8_t, YOUNG_CHUNK_SLOTS> unused;
};
static_assert(sizeof(YoungChunk) == 128);

struct YoungBuckets {
    std::array<std::uint16_t, NUM_BUCKETS> heads;  // as Bucket::head
    // Per bucket and chunk: its index in pool, 0 while none is handed out.
    std::array<std::array<std::uint16_t, YOUNG_CHUNKS>, NUM_BUCKETS> chunk_of;
    std::uint32_t chunks_used;  // pool[1 .. chunks_used] are handed out
    std::uint32_t coded;        // bytes parsed (encoder) or items decoded (decoder) while young
    std::uint8_t grown;         // 1 once the full layout holds the buckets
    // Room for every chunk of every bucket, so handing one out never fails; a short input
    // touches only the first few pages. Entry 0 is never used.
    std::array<YoungChunk, NUM_BUCKETS * YOUNG_CHUNKS + 1> pool;
};

// One bucket seen through the young layout, with Bucket's operations. Slots at YOUNG_SLOTS and
// above read and keep their floors in the full ring (`full`); their entries are all 0 there.
class YoungBucket {
public:
    YoungBucket(YoungBuckets& young, Bucket& full, unsigned bucket)
        : young_(&young), full_(&full), bucket_(bucket) {}

    std::uint16_t head() const { return young_->heads[bucket_]; }
    // False when the next insert would fill slot YOUNG_SLOTS: the stream must grow first.
    bool has_room() const { return head() + 1u < YOUNG_SLOTS; }

    std::uint32_t entry_at(std::uint16_t slot) const {
        if (slot >= YOUNG_SLOTS) [[unlikely]] return full_->entries[slot];
        const YoungChunk* c = chunk(slot);
        return c ? c->entries[slot % YOUNG_CHUNK_SLOTS] : 0;
    }
    std::uint8_t len_floor_raw(std::uint16_t slot) const {
        if (slot >= YOUNG_SLOTS) [[unlikely]] return full_->len_floors[slot];
        const YoungChunk* c = chunk(slot);
        return c ? c->len_floors[slot % YOUNG_CHUNK_SLOTS] : 0;
    }
    std::uint32_t pos_at(std::uint16_t slot) const { return Bucket::pos_of(entry_at(slot)); }
    std::uint32_t len_hint_at(std::uint16_t slot) const {
        const std::uint32_t h = Bucket::hint_of(entry_at(slot));
        return h < MIN_MATCH ? MIN_MATCH : h;
    }
    std::uint32_t len_floor_at(std::uint16_t slot) const {
        const std::uint32_t f = len_floor_raw(slot);
        return f < MIN_MATCH ? MIN_MATCH : f;
    }

    // As Bucket::insert; the caller has checked has_room().
    std::uint16_t insert(std::uint32_t pos, std::uint32_t len) {
        const auto slot = static_cast<std::uint16_t>(head() + 1);
        young_->heads[bucket_] = slot;
        YoungChunk& c = chunk_for_write(slot);
        const std::uint32_t hint = len <= MAX_LEN_HINT ? len : 0;
        c.entries[slot % YOUNG_CHUNK_SLOTS] = (hint << POS_BITS) | pos;
        c.len_floors[slot % YOUNG_CHUNK_SLOTS] = 0;
        return slot;
    }

    std::uint16_t dist_of(std::uint16_t slot) const {
        return static_cast<std::uint16_t>((head() + RING_SIZE - slot) % RING_SIZE);
    }
    std::uint16_t slot_of(std::uint32_t dist) const {
        return static_cast<std::uint16_t>(((head() + RING_SIZE - dist) & 0xFFFFu) % RING_SIZE);
    }

    void raise_floor(std::uint16_t slot, std::uint32_t len) {
        if (len >= MIN_MATCH && len >= len_floor_raw(slot)) {
            const auto floor = static_cast<std::uint8_t>(len + 1);
            if (slot >= YOUNG_SLOTS) [[unlikely]] {
                full_->len_floors[slot] = floor;
            } else {
                chunk_for_write(slot).len_floors[slot % YOUNG_CHUNK_SLOTS] = floor;
            }
        }
    }

    // The encoder's hash of a filled slot (1 .. head()).
    std::uint16_t hash_at(std::uint16_t slot) const { return chunk(slot)->hashes[slot % YOUNG_CHUNK_SLOTS]; }
    void set_hash(std::uint16_t slot, std::uint32_t hash) {
        chunk_for_write(slot).hashes[slot % YOUNG_CHUNK_SLOTS] = static_cast<std::uint16_t>(hash);
    }

    // HashChains::for_each_candidate over the young layout: the filled slots whose hash is
    // `hash`, newest first. That is the chain's own order: the chain links each slot to the
    // newest earlier slot of its hash, and while no ring has wrapped every position in it is
    // below the one before, so the chain's stale-link stop never comes.
    template <class Visit>
    void for_each_candidate(std::uint32_t hash, std::uint64_t limit, Visit&& visit) const {
        if (limit == 0) return;
        std::uint64_t examined = 0;
        const std::uint16_t h = head();
        for (int j = h / YOUNG_CHUNK_SLOTS; j >= 0; --j) {
            const YoungChunk& c = young_->pool[young_->chunk_of[bucket_][j]];
            const int top = j == h / static_cast<int>(YOUNG_CHUNK_SLOTS) ? h % YOUNG_CHUNK_SLOTS
                                                                         : YOUNG_CHUNK_SLOTS - 1;
            const int bottom = j == 0 ? 1 : 0;  // slot 0 is never filled while young
            for (int i = top; i >= bottom; --i) {
                if (c.hashes[i] != hash) continue;
                const auto slot = static_cast<std::uint16_t>(j * YOUNG_CHUNK_SLOTS + i);
                if (!visit(slot, Bucket::pos_of(c.entries[i]))) return;
                if (++examined >= limit) return;
            }
        }
    }

private:
    const YoungChunk* chunk(std::uint16_t slot) const {
        const std::uint16_t c = young_->chunk_of[bucket_][slot / YOUNG_CHUNK_SLOTS];
        return c ? &young_->pool[c] : nullptr;
    }
    YoungChunk& chunk_for_write(std::uint16_t slot) {
        std::uint16_t& c = young_->chunk_of[bucket_][slot / YOUNG_CHUNK_SLOTS];
        if (c == 0) c = static_cast<std::uint16_t>(++young_->chunks_used);
        return young_->pool[c];
    }

    YoungBuckets* young_;
    Bucket* full_;
    unsigned bucket_;
};

// The hash chains of a young bucket, with HashChains' operations for the match finder.
class YoungChains {
public:
    explicit YoungChains(YoungBucket bucket) : bucket_(bucket) {}
    void insert(std::uint32_t hash, std::uint16_t slot) { bucket_.set_hash(slot, hash); }
    template <class Visit>
    void for_each_candidate(std::uint32_t hash, const YoungBucket&, std::uint64_t limit,
                            Visit&& visit) const {
        bucket_.for_each_candidate(hash, limit, visit);
    }

private:
    YoungBucket bucket_;
};

}  // namespace lumo::lz
