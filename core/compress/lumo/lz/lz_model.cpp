// The model's allocation and its window slide.
#include "lumo/lz/lz_model.h"

#include <cstdlib>
#include <new>

namespace lumo::lz {

void* LzModel::operator new(std::size_t size) {
    void* p = std::calloc(1, size);
    if (p == nullptr) throw std::bad_alloc();  // the front end reports it and ends the run
    return p;
}

void LzModel::operator delete(void* p) { std::free(p); }

void LzModel::slide() {
    for (Bucket& b : buckets) b.rebase(SLIDE_SHIFT);
}

}  // namespace lumo::lz
