#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "mirt/core/kernel.h"
#include "mirt/core/log.h"
#include "mirt/core/memmgr.h"

namespace {

constexpr size_t kHeader = 8;

bool all_zero(const void* p, size_t size) {
    const uint8_t* bytes = static_cast<const uint8_t*>(p);
    return std::all_of(bytes, bytes + size, [](uint8_t b) { return b == 0; });
}

// What one allocation of `request` bytes takes from the free figure.
size_t heap_taken_by(size_t request) {
    const size_t before = memmgr_get_free_heap();
    void* p = mirt_malloc(request);
    const size_t taken = before - memmgr_get_free_heap();
    mirt_free(p);
    return taken;
}

// Blocks from the heap's tail, one after another: where the next one lands shows how much the
// first one took, independently of the free figure. Sizes above any leftover fragment, with
// every remainder of a division by the alignment.
TEST(Memmgr, FreeFigureMatchesBlockPlacement) {
    size_t previous_taken = 0;
    for (size_t extra : {1, 7, 8, 9, 16, 100, 4095}) {
        const size_t request = 20000 + extra;
        SCOPED_TRACE(request);
        const size_t before = memmgr_get_free_heap();
        auto* p = static_cast<uint8_t*>(mirt_malloc(request));
        const size_t taken = before - memmgr_get_free_heap();
        auto* next = static_cast<uint8_t*>(mirt_malloc(request));
        EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 8, 0u);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(next) % 8, 0u);
        // The first block's footprint is the distance to the next one, and the free figure
        // counts exactly that.
        EXPECT_EQ(static_cast<size_t>(next - p), taken);
        // Room for the request, and at most a header and one alignment step more.
        EXPECT_GE(taken, request);
        EXPECT_LT(taken, request + kHeader + 8);
        // A larger request never takes less.
        EXPECT_GE(taken, previous_taken);
        previous_taken = taken;
        // The whole request is usable (ASan sees a write past the block).
        memset(p, 0x5A, request);
        mirt_free(next);
        mirt_free(p);
        EXPECT_EQ(memmgr_get_free_heap(), before);
        // Freed blocks are handed out again from the same place.
        void* again = mirt_malloc(request);
        EXPECT_EQ(again, p);
        mirt_free(again);
    }
    EXPECT_EQ(memmgr_get_total_heap(), MIRT_HEAP_SIZE);
    EXPECT_LE(memmgr_get_minimum_free_heap(), memmgr_get_free_heap());
    EXPECT_EQ(memmgr_pool_get_free(), 0u);
    EXPECT_EQ(memmgr_pool_get_max_block(), 0u);
}

TEST(Memmgr, FreshAndReusedBlocksAreZeroed) {
    for (size_t size : {5, 64, 1000}) {
        uint8_t* first = static_cast<uint8_t*>(mirt_malloc(size));
        ASSERT_TRUE(all_zero(first, size));
        memset(first, 0xA5, size);
        mirt_free(first);
        // First fit hands the same block out again.
        uint8_t* second = static_cast<uint8_t*>(mirt_malloc(size));
        EXPECT_EQ(second, first);
        EXPECT_TRUE(all_zero(second, size)) << size;
        mirt_free(second);
    }
    uint32_t* numbers = static_cast<uint32_t*>(mirt_calloc(10, sizeof(uint32_t)));
    EXPECT_TRUE(all_zero(numbers, 10 * sizeof(uint32_t)));
    mirt_free(numbers);
    void* pooled = memmgr_alloc_from_pool(24);
    EXPECT_TRUE(all_zero(pooled, 24));
    mirt_free(pooled);
}

TEST(Memmgr, ReallocKeepsContentsAndZeroFillsGrowth) {
    size_t before = memmgr_get_free_heap();
    struct {
        size_t from;
        size_t to;
    } cases[] = {{10, 100}, {100, 10}, {13, 14}, {64, 64}, {1, 3000}};
    for (const auto& c : cases) {
        uint8_t* p = static_cast<uint8_t*>(mirt_malloc(c.from));
        for (size_t i = 0; i < c.from; i++) p[i] = static_cast<uint8_t>(i + 1);
        uint8_t* q = static_cast<uint8_t*>(mirt_realloc(p, c.to));
        size_t kept = std::min(c.from, c.to);
        for (size_t i = 0; i < kept; i++) ASSERT_EQ(q[i], static_cast<uint8_t>(i + 1)) << i;
        EXPECT_TRUE(all_zero(q + kept, c.to - kept)) << c.from << " -> " << c.to;
        mirt_free(q);
    }
    EXPECT_EQ(memmgr_get_free_heap(), before);

    void* fresh = mirt_realloc(nullptr, 40);
    EXPECT_TRUE(all_zero(fresh, 40));
    EXPECT_EQ(before - memmgr_get_free_heap(), heap_taken_by(40));
    EXPECT_EQ(mirt_realloc(fresh, 0), nullptr);
    EXPECT_EQ(memmgr_get_free_heap(), before);

    char* copy = mirt_strdup("firmware");
    EXPECT_STREQ(copy, "firmware");
    mirt_free(copy);
    mirt_free(nullptr);
    EXPECT_EQ(memmgr_get_free_heap(), before);
}

// Three neighbouring blocks freed in every order: the largest free block shows when they merge.
TEST(Memmgr, FreedNeighboursCoalesce) {
    constexpr size_t kRequest = 100000 - kHeader;
    constexpr size_t kBlock = 100000;
    struct {
        int order[3];
        size_t largest_after_two;
    } cases[] = {
        {{0, 1, 2}, 2 * kBlock}, {{2, 1, 0}, 2 * kBlock}, {{0, 2, 1}, kBlock},
        {{1, 0, 2}, 2 * kBlock}, {{1, 2, 0}, 2 * kBlock}, {{2, 0, 1}, kBlock},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.order[0] << c.order[1] << c.order[2]);
        void* blocks[3];
        for (void*& b : blocks) b = mirt_malloc(kRequest);
        ASSERT_EQ(static_cast<uint8_t*>(blocks[1]) - static_cast<uint8_t*>(blocks[0]),
                  (long)kBlock);
        ASSERT_EQ(static_cast<uint8_t*>(blocks[2]) - static_cast<uint8_t*>(blocks[1]),
                  (long)kBlock);
        // Take the rest of the heap's tail so that only the three blocks can be large.
        void* rest = mirt_malloc(memmgr_heap_get_max_free_block() - kHeader);
        ASSERT_LT(memmgr_heap_get_max_free_block(), kBlock);
        size_t minimum = memmgr_get_minimum_free_heap();
        EXPECT_LE(minimum, memmgr_get_free_heap());

        mirt_free(blocks[c.order[0]]);
        EXPECT_EQ(memmgr_heap_get_max_free_block(), kBlock);
        mirt_free(blocks[c.order[1]]);
        EXPECT_EQ(memmgr_heap_get_max_free_block(), c.largest_after_two);
        mirt_free(blocks[c.order[2]]);
        EXPECT_EQ(memmgr_heap_get_max_free_block(), 3 * kBlock);
        mirt_free(rest);
        EXPECT_EQ(memmgr_get_minimum_free_heap(), minimum);
    }
}

// A free remainder under 16 bytes stays with the allocated block.
TEST(Memmgr, SmallRemaindersAreNotSplitOff) {
    // Sizes above any leftover fragment, so the blocks come from the heap's tail in a row.
    void* a = mirt_malloc(20000);  // block of 20008
    void* guard = mirt_malloc(8);
    mirt_free(a);
    size_t before = memmgr_get_free_heap();
    void* b = mirt_malloc(19992);  // needs 20000: 8 left, the whole block is taken
    EXPECT_EQ(b, a);
    EXPECT_EQ(before - memmgr_get_free_heap(), 20008u);
    mirt_free(b);
    void* c = mirt_malloc(19984);  // needs 19992: 16 left, split off
    EXPECT_EQ(c, a);
    EXPECT_EQ(before - memmgr_get_free_heap(), 19992u);
    mirt_free(c);
    mirt_free(guard);
}

struct Capture {
    std::string bytes;
};

void capture(const uint8_t* data, size_t size, void* context) {
    static_cast<Capture*>(context)->bytes.append(reinterpret_cast<const char*>(data), size);
}

TEST(Memmgr, PrintsFreeBlocksInAddressOrder) {
    // Sizes above any leftover fragment, so the blocks come from the heap's tail in a row.
    Capture out;
    MirtLogHandler handler = {capture, &out};
    ASSERT_TRUE(mirt_log_add_handler(handler));
    void* a = mirt_malloc(30000 - kHeader);
    void* gap = mirt_malloc(30000);
    void* b = mirt_malloc(50000 - kHeader);
    void* guard = mirt_malloc(8);
    mirt_free(a);
    mirt_free(b);
    memmgr_heap_printf_free_blocks();
    mirt_log_remove_handler(handler);

    char line_a[64], line_b[64];
    snprintf(line_a, sizeof(line_a), "A %p S 30000\r\n", static_cast<uint8_t*>(a) - kHeader);
    snprintf(line_b, sizeof(line_b), "A %p S 50000\r\n", static_cast<uint8_t*>(b) - kHeader);
    size_t at_a = out.bytes.find(line_a);
    size_t at_b = out.bytes.find(line_b);
    EXPECT_NE(at_a, std::string::npos) << out.bytes;
    EXPECT_NE(at_b, std::string::npos) << out.bytes;
    EXPECT_LT(at_a, at_b);
    mirt_free(gap);
    mirt_free(guard);
}

TEST(Memmgr, PerThreadAccounting) {
    MirtThreadId self = mirt_kernel_task_current();
    EXPECT_EQ(memmgr_heap_get_thread_memory(self), SIZE_MAX);

    memmgr_heap_enable_thread_trace(self);
    EXPECT_EQ(memmgr_heap_get_thread_memory(self), 0u);
    const size_t before_small = memmgr_get_free_heap();
    void* small = mirt_malloc(10);
    const size_t small_taken = before_small - memmgr_get_free_heap();
    void* large = mirt_malloc(100);
    EXPECT_EQ(memmgr_heap_get_thread_memory(self), before_small - memmgr_get_free_heap());

    // Another thread's blocks are not counted; a block of ours that another thread frees no
    // longer counts either.
    void* foreign = nullptr;
    std::thread([&] {
        foreign = mirt_malloc(64);
        mirt_free(large);
    }).join();
    EXPECT_EQ(memmgr_heap_get_thread_memory(self), small_taken);

    mirt_free(small);
    EXPECT_EQ(memmgr_heap_get_thread_memory(self), 0u);
    memmgr_heap_disable_thread_trace(self);
    EXPECT_EQ(memmgr_heap_get_thread_memory(self), SIZE_MAX);
    mirt_free(foreign);
}

TEST(Memmgr, ConcurrentUseKeepsBlocksApartAndCountersExact) {
    size_t before = memmgr_get_free_heap();
    std::atomic<bool> corrupted{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; t++) {
        threads.emplace_back([t, &corrupted] {
            std::vector<std::pair<uint8_t*, size_t>> held;
            for (int i = 0; i < 1500; i++) {
                size_t size = 1 + (i * 37 + t * 11) % 300;
                auto* p = static_cast<uint8_t*>(mirt_malloc(size));
                if (!all_zero(p, size)) corrupted = true;
                memset(p, t + 1, size);
                held.emplace_back(p, size);
                if (held.size() > 8) {
                    auto [q, n] = held.front();
                    held.erase(held.begin());
                    for (size_t k = 0; k < n; k++) {
                        if (q[k] != t + 1) corrupted = true;
                    }
                    mirt_free(q);
                }
            }
            for (auto [q, n] : held) mirt_free(q);
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_FALSE(corrupted);
    EXPECT_EQ(memmgr_get_free_heap(), before);
}

int not_from_the_heap;

TEST(MemmgrDeathTest, MisuseCrashes) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(mirt_malloc(0), testing::ExitedWithCode(3), "malloc\\(0\\)");
    EXPECT_EXIT(mirt_calloc(0, 4), testing::ExitedWithCode(3), "malloc\\(0\\)");
    EXPECT_EXIT(mirt_malloc(MIRT_HEAP_SIZE), testing::ExitedWithCode(3), "out of memory");
    EXPECT_EXIT(mirt_calloc(SIZE_MAX / 2, 4), testing::ExitedWithCode(3), "out of memory");
    EXPECT_EXIT(
        {
            // Enough bytes free in total, but no single block large enough.
            void* half = mirt_malloc(memmgr_get_free_heap() / 2);
            mirt_malloc(8);
            mirt_free(half);
            mirt_malloc(memmgr_heap_get_max_free_block());
        },
        testing::ExitedWithCode(3), "out of memory");
    EXPECT_EXIT(
        {
            void* p = mirt_malloc(16);
            mirt_free(p);
            mirt_free(p);
        },
        testing::ExitedWithCode(3), "mirt_check failed");
    EXPECT_EXIT(mirt_free(&not_from_the_heap), testing::ExitedWithCode(3), "mirt_check failed");
    EXPECT_EXIT(
        {
            void* p = mirt_malloc(16);
            mirt_realloc(static_cast<uint8_t*>(p) + 8, 32);
        },
        testing::ExitedWithCode(3), "mirt_check failed");
    EXPECT_EXIT(
        {
            mirt_kernel_isr_enter();
            mirt_malloc(8);
        },
        testing::ExitedWithCode(3), "memmgt in ISR");
    void* p = mirt_malloc(8);
    EXPECT_EXIT(
        {
            mirt_kernel_isr_enter();
            mirt_free(p);
        },
        testing::ExitedWithCode(3), "memmgt in ISR");
    mirt_free(p);
    EXPECT_EXIT(memmgr_heap_disable_thread_trace(mirt_kernel_task_current()),
                testing::ExitedWithCode(3), "mirt_check failed");
    EXPECT_EXIT(
        {
            memmgr_heap_enable_thread_trace(mirt_kernel_task_current());
            memmgr_heap_enable_thread_trace(mirt_kernel_task_current());
        },
        testing::ExitedWithCode(3), "mirt_check failed");
}

#if defined(DRAVIK_ASAN)
// Freed blocks, headers and the bytes past a request are off limits to firmware code.
TEST(MemmgrDeathTest, AddressSanitizerSeesHeapMisuse) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            auto* p = static_cast<volatile uint8_t*>(mirt_malloc(32));
            mirt_free(const_cast<uint8_t*>(p));
            (void)p[0];
        },
        "use-after-poison");
    EXPECT_DEATH(
        {
            auto* p = static_cast<volatile uint8_t*>(mirt_malloc(13));
            p[13] = 1;
        },
        "use-after-poison");
    EXPECT_DEATH(
        {
            auto* p = static_cast<volatile uint8_t*>(mirt_malloc(16));
            (void)p[-1];
        },
        "use-after-poison");
}
#endif

}  // namespace
