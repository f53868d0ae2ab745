// The model's allocation, its renewal for the next stream and its window slide.
#include "lumo/lz/lz_model.h"

#include "lumo/common/zero_pages.h"

namespace lumo::lz {

// std::bad_alloc when out of memory: the front end reports it and ends the run.
void* LzModel::operator new(std::size_t size) { return allocate_zero_pages(size); }

void LzModel::operator delete(void* p, std::size_t size) { free_zero_pages(p, size); }

bool LzModel::clear(void* p, std::size_t size) { return clear_zero_pages(p, size); }

void LzModel::slide() {
    for (Bucket& b : buckets) b.rebase(SLIDE_SHIFT);
}

}  // namespace lumo::lz
