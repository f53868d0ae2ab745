// Zero-filled memory straight from the system, for the codec's large buffers and tables.
//
// The system maps such memory lazily: a page costs time and memory only once it is touched, so
// a small input touches few pages of the tens of megabytes a context holds. clear_zero_pages
// gives the touched pages back, after which the memory reads as zero again and pages fault in
// anew only where the next stream touches them: a context is reused for the cost of a fresh
// one, without allocating or filling anything. On Linux the memory is an anonymous mapping
// cleared with madvise(MADV_DONTNEED), which there guarantees zero pages; on Windows it is VirtualAlloc'ed
// and cleared by decommitting and committing it again; elsewhere it is calloc'ed and cleared
// with memset.
#pragma once

#include <cstddef>

namespace lumo {

// `size` bytes of zeros, at a page boundary; throws std::bad_alloc.
void* allocate_zero_pages(std::size_t size);

// Frees what allocate_zero_pages(size) returned (nullptr is fine).
void free_zero_pages(void* p, std::size_t size) noexcept;

// Makes all `size` bytes of an allocation (p as allocate_zero_pages(size) returned it) zero
// again. False when the system refused the pages back (Windows, out of commit charge); the
// memory is then unusable until a later clear succeeds.
bool clear_zero_pages(void* p, std::size_t size) noexcept;

// The size of a large page (2 MiB). On Linux an allocation of at least this size is mapped in
// whole large pages from a large page boundary, so that the ranges given to allow_large_pages
// line up.
inline constexpr std::size_t LARGE_PAGE_SIZE = std::size_t{1} << 21;

// Lets the system back bytes [begin, end) of an allocation (p as allocate_zero_pages returned
// it) with large pages, for the whole large pages that lie inside the range; on first touch one
// fault then maps and zeroes 2 MiB instead of 4 KiB, and the codec's random reads across a large
// buffer miss the TLB far less. Worth it only where a stream is sure to use most of each large
// page it touches: a large page costs about as much as 128 small ones to fault in, so a small
// input must not reach one. The memory stays what it was (zeros until written, zeros again after
// clear_zero_pages). Only on Linux, where transparent huge pages may be asked for per range;
// elsewhere nothing changes.
void allow_large_pages(void* p, std::size_t begin, std::size_t end) noexcept;

// The opposite: small pages for every large page that [begin, end) reaches into, also on a
// system that gives large pages where nobody asked (Linux's "always" mode); undoes
// allow_large_pages there. Nothing else about the memory changes.
void forbid_large_pages(void* p, std::size_t begin, std::size_t end) noexcept;

}  // namespace lumo
