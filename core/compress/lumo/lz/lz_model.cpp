// The model's allocation, its renewal for the next stream and its window slide.
#include "lumo/lz/lz_model.h"

#include "lumo/common/zero_pages.h"

namespace lumo::lz {

// std::bad_alloc when out of memory: the front end reports it and ends the run.
void* LzModel::operator new(std::size_t size) { return allocate_zero_pages(size); }

void LzModel::operator delete(void* p, std::size_t size) { free_zero_pages(p, size); }

bool LzModel::clear(void* p, std::size_t size) { return clear_zero_pages(p, size); }

void LzModel::grow_buckets(YoungBuckets& young) {
    if (young.grown != 0) return;
    for (unsigned k = 0; k < NUM_BUCKETS; ++k) {
        // Only what the young state wrote is copied, so an unused bucket's pages stay untouched.
        // (A damaged stream can raise a floor in a bucket that holds no entry yet.)
        Bucket& b = buckets[k];
        for (std::uint32_t j = 0; j < YOUNG_CHUNKS; ++j) {
            const std::uint16_t c = young.chunk_of[k][j];
            if (c == 0) continue;
            const YoungChunk& chunk = young.pool[c];
            for (std::uint32_t i = 0; i < YOUNG_CHUNK_SLOTS; ++i) {
                b.entries[j * YOUNG_CHUNK_SLOTS + i] = chunk.entries[i];
                b.len_floors[j * YOUNG_CHUNK_SLOTS + i] = chunk.len_floors[i];
            }
        }
        if (young.heads[k] != 0) b.head = young.heads[k];
    }
    young.grown = 1;
}

void LzModel::slide() {
    for (Bucket& b : buckets) b.rebase(SLIDE_SHIFT);
}

}  // namespace lumo::lz
