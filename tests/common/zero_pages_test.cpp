// Zero pages: fresh memory reads as zero, keeps what is written, and reads as zero again after a
// clear, also where large pages were allowed or forbidden (a large page given back must come
// back as zeros, and changing the page size of a range must keep the bytes written there).
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>

#include "lumo/common/zero_pages.h"

namespace lumo {
namespace {

// The first byte that is not zero, or size.
std::size_t first_nonzero(const std::uint8_t* p, std::size_t size) {
    for (std::size_t i = 0; i < size; ++i) {
        if (p[i] != 0) return i;
    }
    return size;
}

TEST(ZeroPages, ReadAsZeroAfterEveryClearWithAndWithoutLargePages) {
    struct Case {
        const char* name;
        std::size_t size;
        std::size_t large_begin;  // the range allowed large pages (empty: none)
        std::size_t large_end;
        std::size_t small_begin;  // then the range forbidden them (empty: none)
        std::size_t small_end;
    };
    constexpr std::size_t MIB = std::size_t{1} << 20;
    const Case cases[] = {
        {"small, none allowed", 5000, 0, 0, 0, 0},
        {"large, none allowed", 5 * MIB + 123, 0, 0, 0, 0},
        {"large, all allowed", 5 * MIB + 123, 0, 5 * MIB + 123, 0, 0},
        {"large, unaligned range", 7 * MIB + 4097, MIB + 1, 7 * MIB + 4000, 0, 0},
        {"large, all allowed, then the middle forbidden", 9 * MIB, 0, 9 * MIB, 3 * MIB - 1, 5 * MIB + 1},
        {"large, all allowed, then the end forbidden", 5 * MIB + 123, 0, 5 * MIB + 123, 4 * MIB, 5 * MIB + 123},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto* p = static_cast<std::uint8_t*>(allocate_zero_pages(c.size));
        ASSERT_EQ(first_nonzero(p, c.size), c.size);
        // Written before the page sizes change: the bytes must stay.
        p[0] = 1;
        p[c.size / 2] = 2;
        p[c.size - 1] = 3;
        allow_large_pages(p, c.large_begin, c.large_end);
        for (std::size_t i = 4096; i < c.size; i += 4096) {
            if (p[i] == 0) p[i] = 4;
        }
        forbid_large_pages(p, c.small_begin, c.small_end);
        EXPECT_EQ(p[0], 1);
        std::size_t lost = 0;  // pages whose mark is gone
        for (std::size_t i = 4096; i < c.size; i += 4096) lost += p[i] == 0 ? 1 : 0;
        EXPECT_EQ(lost, 0u);
        EXPECT_EQ(p[c.size / 2], 2);
        EXPECT_EQ(p[c.size - 1], 3);
        for (int round = 0; round < 2; ++round) {
            for (std::size_t i = 0; i < c.size; i += 777) p[i] = static_cast<std::uint8_t>(i % 251 + 1);
            p[c.size - 1] = 9;
            ASSERT_TRUE(clear_zero_pages(p, c.size));
            EXPECT_EQ(first_nonzero(p, c.size), c.size);
        }
        free_zero_pages(p, c.size);
    }
}

}  // namespace
}  // namespace lumo
