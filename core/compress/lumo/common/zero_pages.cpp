// Zero-filled pages from the system (zero_pages.h), per platform.
#include "lumo/common/zero_pages.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

#if defined(_WIN32)
#  ifndef NOMINMAX
#    define NOMINMAX
#  endif
#  include <windows.h>
#elif defined(__linux__)
// Only Linux promises that a private anonymous mapping reads as zero after MADV_DONTNEED;
// elsewhere the call is a hint that may keep the contents, so other systems take calloc.
#  include <sys/mman.h>
#  include <unistd.h>
#  define LUMO_ZERO_PAGES_MMAP 1
#endif

// Under AddressSanitizer the bytes between the end of an allocation and the end of its last
// page are poisoned, so that a read past a buffer is still reported as it was with calloc.
#if defined(__has_feature)
#  if __has_feature(address_sanitizer)
#    define LUMO_ZERO_PAGES_ASAN 1
#  endif
#endif
#if defined(__SANITIZE_ADDRESS__) && !defined(LUMO_ZERO_PAGES_ASAN)
#  define LUMO_ZERO_PAGES_ASAN 1
#endif
#if defined(LUMO_ZERO_PAGES_ASAN)
#  include <sanitizer/asan_interface.h>
#endif

namespace lumo {

#if defined(_WIN32)

// Reserved and committed at once: committed pages are still only given memory on first touch.
// Decommitting drops the pages; committing them again gives zero pages.
void* allocate_zero_pages(std::size_t size) {
    void* p = VirtualAlloc(nullptr, size, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
    if (p == nullptr) throw std::bad_alloc();
    return p;
}

void free_zero_pages(void* p, std::size_t) noexcept {
    if (p != nullptr) VirtualFree(p, 0, MEM_RELEASE);
}

bool clear_zero_pages(void* p, std::size_t size) noexcept {
    if (VirtualFree(p, size, MEM_DECOMMIT) == 0) {
        std::memset(p, 0, size);
        return true;
    }
    return VirtualAlloc(p, size, MEM_COMMIT, PAGE_READWRITE) != nullptr;
}

// No large pages on Windows: they need a privilege that accounts do not hold by default.
void allow_large_pages(void*, std::size_t, std::size_t) noexcept {}
void forbid_large_pages(void*, std::size_t, std::size_t) noexcept {}

#elif defined(LUMO_ZERO_PAGES_MMAP)

namespace {

std::size_t page_size() {
    static const std::size_t size = [] {
        const long n = sysconf(_SC_PAGESIZE);
        return n > 0 ? static_cast<std::size_t>(n) : std::size_t{4096};
    }();
    return size;
}

// Whole pages; from LARGE_PAGE_SIZE on, whole large pages, which recent Linux maps at a large
// page boundary by itself (and allocate_zero_pages makes sure of where it does not).
std::size_t mapped_size(std::size_t size) {
    const std::size_t unit = size >= LARGE_PAGE_SIZE ? LARGE_PAGE_SIZE : page_size();
    return (size + unit - 1) / unit * unit;
}

void* map_zero_pages(std::size_t size) {
    void* p = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) throw std::bad_alloc();
    return p;
}

}  // namespace

// A mapping of LARGE_PAGE_SIZE or more starts at a large page boundary, so that the large pages
// allow_large_pages asks for cover whole ranges of it. Where the system did not place it there,
// it is mapped again a large page larger and trimmed to exactly `mapped` bytes from the first
// boundary, as free_zero_pages unmaps it.
void* allocate_zero_pages(std::size_t size) {
    const std::size_t mapped = mapped_size(size == 0 ? 1 : size);
    char* p = static_cast<char*>(map_zero_pages(mapped));
    if (mapped >= LARGE_PAGE_SIZE && reinterpret_cast<std::uintptr_t>(p) % LARGE_PAGE_SIZE != 0) {
        munmap(p, mapped);
        char* raw = static_cast<char*>(map_zero_pages(mapped + LARGE_PAGE_SIZE));
        const auto address = reinterpret_cast<std::uintptr_t>(raw);
        const std::size_t head = (LARGE_PAGE_SIZE - address % LARGE_PAGE_SIZE) % LARGE_PAGE_SIZE;
        if (head != 0) munmap(raw, head);
        munmap(raw + head + mapped, LARGE_PAGE_SIZE - head);
        p = raw + head;
    }
#  if defined(LUMO_ZERO_PAGES_ASAN)
    ASAN_POISON_MEMORY_REGION(static_cast<char*>(p) + size, mapped - size);
#  endif
    return p;
}

void free_zero_pages(void* p, std::size_t size) noexcept {
    if (p == nullptr) return;
    const std::size_t mapped = mapped_size(size == 0 ? 1 : size);
#  if defined(LUMO_ZERO_PAGES_ASAN)
    ASAN_UNPOISON_MEMORY_REGION(p, mapped);
#  endif
    munmap(p, mapped);
}

void allow_large_pages(void* p, std::size_t begin, std::size_t end) noexcept {
#  if defined(MADV_HUGEPAGE)
    const auto base = reinterpret_cast<std::uintptr_t>(p);
    const std::uintptr_t first = (base + begin + LARGE_PAGE_SIZE - 1) / LARGE_PAGE_SIZE * LARGE_PAGE_SIZE;
    const std::uintptr_t last = (base + end) / LARGE_PAGE_SIZE * LARGE_PAGE_SIZE;
    // Only advice: where the system has no large pages to give, small ones serve as before.
    if (first < last) madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
#  else
    (void)p;
    (void)begin;
    (void)end;
#  endif
}

// A large page needs the whole of its range under one advice, so advising just the small pages
// of [begin, end) keeps every large page that reaches into it out, and nothing outside it changes.
void forbid_large_pages(void* p, std::size_t begin, std::size_t end) noexcept {
#  if defined(MADV_NOHUGEPAGE)
    if (begin >= end) return;
    const std::size_t page = page_size();
    const std::size_t first = begin / page * page;
    const std::size_t last = (end + page - 1) / page * page;
    madvise(static_cast<char*>(p) + first, last - first, MADV_NOHUGEPAGE);
#  else
    (void)p;
    (void)begin;
    (void)end;
#  endif
}

// A private anonymous mapping reads as zero pages after MADV_DONTNEED.
bool clear_zero_pages(void* p, std::size_t size) noexcept {
    if (madvise(p, mapped_size(size == 0 ? 1 : size), MADV_DONTNEED) != 0) std::memset(p, 0, size);
    return true;
}

#else

void* allocate_zero_pages(std::size_t size) {
    void* p = std::calloc(size == 0 ? 1 : size, 1);
    if (p == nullptr) throw std::bad_alloc();
    return p;
}

void free_zero_pages(void* p, std::size_t) noexcept { std::free(p); }

void allow_large_pages(void*, std::size_t, std::size_t) noexcept {}
void forbid_large_pages(void*, std::size_t, std::size_t) noexcept {}

bool clear_zero_pages(void* p, std::size_t size) noexcept {
    std::memset(p, 0, size);
    return true;
}

#endif

}  // namespace lumo
