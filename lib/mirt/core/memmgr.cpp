// The firmware heap allocator and its per-thread accounting.
#include "mirt/core/memmgr.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <unordered_map>
#include <vector>

#include "mirt/core/check.h"
#include "mirt/core/kernel.h"
#include "mirt/core/stdio.h"

#if defined(DRAVIK_ASAN)
#include <sanitizer/asan_interface.h>
#endif

namespace {

// Block header. Links are byte offsets from the start of the region, so the header stays 8 bytes
// on a 64-bit host.
struct BlockLink {
    uint32_t next;
    uint32_t size;  // bytes including the header; top bit = allocated
};
static_assert(sizeof(BlockLink) == 8);

constexpr size_t kAlignment = 8;
constexpr size_t kHeaderSize = sizeof(BlockLink);
constexpr size_t kMinimumBlockSize = 2 * kHeaderSize;
constexpr uint32_t kAllocatedBit = 0x80000000u;
constexpr uint32_t kNoBlock = UINT32_MAX;
static_assert(MIRT_HEAP_SIZE % kAlignment == 0 && MIRT_HEAP_SIZE < kAllocatedBit);

alignas(kAlignment) uint8_t g_region[MIRT_HEAP_SIZE];
BlockLink g_start;  // head of the free list; lives outside the region and has size 0
uint32_t g_end;     // offset of the end marker, the last entry of every walk
// Counters change under scheduler suspension and are read without it (the crash report reads
// them too).
std::atomic<size_t> g_free_bytes{MIRT_HEAP_SIZE - kHeaderSize};  // free bytes, headers included
std::atomic<size_t> g_minimum_free_bytes{MIRT_HEAP_SIZE - kHeaderSize};
bool g_initialised;

// Per-thread accounting: thread -> (block address -> block size). The dictionaries live in host
// memory, so recording never allocates from this heap and no nesting guard is needed.
using BlockSizes = std::unordered_map<uintptr_t, size_t>;
std::unordered_map<MirtThreadId, BlockSizes>* g_traces;

// Under AddressSanitizer every byte of the region that firmware code must not touch is poisoned:
// headers, free blocks and the rounding tail of allocated blocks. The allocator unpoisons a
// header only for the instant it reads or writes it.
void poison(const void* address, size_t size) {
#if defined(DRAVIK_ASAN)
    ASAN_POISON_MEMORY_REGION(address, size);
#else
    (void)address;
    (void)size;
#endif
}
void unpoison(const void* address, size_t size) {
#if defined(DRAVIK_ASAN)
    ASAN_UNPOISON_MEMORY_REGION(address, size);
#else
    (void)address;
    (void)size;
#endif
}

bool in_region(const void* p) {
    auto address = reinterpret_cast<uintptr_t>(p);
    auto begin = reinterpret_cast<uintptr_t>(g_region);
    return address >= begin && address < begin + MIRT_HEAP_SIZE;
}

BlockLink* at(uint32_t offset) {
    return reinterpret_cast<BlockLink*>(g_region + offset);
}
uint32_t offset_of(const BlockLink* block) {
    return static_cast<uint32_t>(reinterpret_cast<const uint8_t*>(block) - g_region);
}

BlockLink load(const BlockLink* block) {
    if (!in_region(block)) return *block;
    unpoison(block, kHeaderSize);
    BlockLink value = *block;
    poison(block, kHeaderSize);
    return value;
}
void store(BlockLink* block, BlockLink value) {
    if (!in_region(block)) {
        *block = value;
        return;
    }
    unpoison(block, kHeaderSize);
    *block = value;
    poison(block, kHeaderSize);
}
uint32_t next_of(const BlockLink* block) {
    return load(block).next;
}
void set_next(BlockLink* block, uint32_t next) {
    store(block, {next, load(block).size});
}
uint32_t size_of(const BlockLink* block) {
    return load(block).size;
}
void set_size(BlockLink* block, uint32_t size) {
    store(block, {load(block).next, size});
}

uint8_t* payload_of(BlockLink* block) {
    return reinterpret_cast<uint8_t*>(block) + kHeaderSize;
}

// Called with the scheduler suspended.
void initialise() {
    if (g_initialised) return;
    poison(g_region, MIRT_HEAP_SIZE);
    g_end = static_cast<uint32_t>(MIRT_HEAP_SIZE - kHeaderSize);
    store(at(g_end), {kNoBlock, 0});
    store(at(0), {g_end, g_end});
    g_start = {0, 0};
    g_traces = new std::unordered_map<MirtThreadId, BlockSizes>();
    g_initialised = true;
}

// Inserts a free block into the address-ordered list, merging it with the free blocks right
// before and after it.
void insert_free_block(BlockLink* block) {
    BlockLink* iterator = &g_start;
    while (at(next_of(iterator)) < block) iterator = at(next_of(iterator));

    if (iterator != &g_start && reinterpret_cast<uint8_t*>(iterator) + size_of(iterator) ==
                                    reinterpret_cast<uint8_t*>(block)) {
        set_size(iterator, size_of(iterator) + size_of(block));
        block = iterator;
    }

    uint32_t following = next_of(iterator);
    if (reinterpret_cast<uint8_t*>(block) + size_of(block) ==
        reinterpret_cast<uint8_t*>(at(following))) {
        if (following != g_end) {
            BlockLink next = load(at(following));
            store(block, {next.next, size_of(block) + next.size});
        } else {
            set_next(block, g_end);
        }
    } else {
        set_next(block, following);
    }

    if (iterator != block) set_next(iterator, offset_of(block));
}

// The calling thread's record when it is traced. Only asks the kernel who is calling when some
// thread is traced at all.
BlockSizes* current_trace() {
    if (g_traces->empty()) return nullptr;
    auto found = g_traces->find(mirt_kernel_task_current());
    return found == g_traces->end() ? nullptr : &found->second;
}

void check_not_in_isr() {
    if (mirt_kernel_is_irq_or_masked()) mirt_crash("memmgt in ISR");
}

class SchedulerSuspension {
public:
    SchedulerSuspension() {
        mirt_kernel_suspend_all();
        initialise();
    }
    ~SchedulerSuspension() { mirt_kernel_resume_all(); }
    SchedulerSuspension(const SchedulerSuspension&) = delete;
    SchedulerSuspension& operator=(const SchedulerSuspension&) = delete;
};

// Returns the payload of a block with room for `wanted` bytes and stores the block size, or
// returns null when no free block is large enough.
uint8_t* allocate_block(size_t wanted, uint32_t* block_size) {
    if (wanted > MIRT_HEAP_SIZE) return nullptr;
    size_t size = (wanted + kHeaderSize + kAlignment - 1) & ~(kAlignment - 1);
    if (size > g_free_bytes) return nullptr;

    BlockLink* previous = &g_start;
    BlockLink* block = at(next_of(previous));
    while (size_of(block) < size && next_of(block) != kNoBlock) {
        previous = block;
        block = at(next_of(block));
    }
    if (offset_of(block) == g_end) return nullptr;

    BlockLink found = load(block);
    set_next(previous, found.next);
    if (found.size - size >= kMinimumBlockSize) {
        BlockLink* rest = reinterpret_cast<BlockLink*>(reinterpret_cast<uint8_t*>(block) + size);
        store(rest, {kNoBlock, static_cast<uint32_t>(found.size - size)});
        insert_free_block(rest);
        found.size = static_cast<uint32_t>(size);
    }
    size_t free_bytes = g_free_bytes - found.size;
    g_free_bytes = free_bytes;
    if (free_bytes < g_minimum_free_bytes) g_minimum_free_bytes = free_bytes;
    store(block, {kNoBlock, found.size | kAllocatedBit});
    *block_size = found.size;

    if (BlockSizes* trace = current_trace()) {
        (*trace)[reinterpret_cast<uintptr_t>(payload_of(block))] = found.size;
    }
    return payload_of(block);
}

BlockLink* header_of(void* pointer) {
    return reinterpret_cast<BlockLink*>(static_cast<uint8_t*>(pointer) - kHeaderSize);
}

// Size of the block behind `pointer` when it is an allocated block of this heap, else 0.
uint32_t allocated_size(void* pointer) {
    auto address = reinterpret_cast<uintptr_t>(pointer);
    if (!in_region(pointer) || address % kAlignment != 0 || address < (uintptr_t)g_region + 8) {
        return 0;
    }
    BlockLink header = load(header_of(pointer));
    if (!(header.size & kAllocatedBit) || header.next != kNoBlock) return 0;
    return header.size & ~kAllocatedBit;
}

}  // namespace

void* mirt_malloc(size_t size) {
    check_not_in_isr();
    if (size == 0) mirt_crash("malloc(0)");
    uint8_t* payload;
    uint32_t block_size = 0;
    {
        SchedulerSuspension suspension;
        payload = allocate_block(size, &block_size);
    }
    if (!payload) mirt_crash("out of memory");

    // Zero the whole payload (so a later realloc copies zeros past the old size), then leave
    // only the requested bytes addressable.
    size_t capacity = block_size - kHeaderSize;
    unpoison(payload, capacity);
    memset(payload, 0, capacity);
    poison(payload, capacity);
    unpoison(payload, size);
    return payload;
}

void* mirt_calloc(size_t count, size_t size) {
    if (count && size > SIZE_MAX / count) mirt_crash("out of memory");
    return mirt_malloc(count * size);
}

void mirt_free(void* pointer) {
    if (!pointer) return;
    check_not_in_isr();
    bool valid;
    {
        SchedulerSuspension suspension;
        uint32_t size = allocated_size(pointer);
        valid = size != 0;
        if (valid) {
            BlockLink* block = header_of(pointer);
            poison(pointer, size - kHeaderSize);
            store(block, {kNoBlock, size});
            g_free_bytes += size;
            if (BlockSizes* trace = current_trace())
                trace->erase(reinterpret_cast<uintptr_t>(pointer));
            insert_free_block(block);
        }
    }
    mirt_check(valid);
}

void* mirt_realloc(void* pointer, size_t size) {
    if (!pointer) return mirt_malloc(size);
    if (size == 0) {
        mirt_free(pointer);
        return nullptr;
    }
    uint32_t block_size;
    {
        SchedulerSuspension suspension;
        block_size = allocated_size(pointer);
    }
    mirt_check(block_size != 0);
    void* result = mirt_malloc(size);
    size_t old_capacity = block_size - kHeaderSize;
    unpoison(pointer, old_capacity);
    memcpy(result, pointer, std::min(old_capacity, size));
    mirt_free(pointer);
    return result;
}

char* mirt_strdup(const char* string) {
    mirt_check(string);
    size_t size = strlen(string) + 1;
    char* copy = static_cast<char*>(mirt_malloc(size));
    memcpy(copy, string, size);
    return copy;
}

void* memmgr_alloc_from_pool(size_t size) {
    return mirt_malloc(size);
}
size_t memmgr_pool_get_free() {
    return 0;
}
size_t memmgr_pool_get_max_block() {
    return 0;
}

size_t memmgr_get_free_heap() {
    return g_free_bytes;
}

size_t memmgr_get_total_heap() {
    return MIRT_HEAP_SIZE;
}

size_t memmgr_get_minimum_free_heap() {
    return g_minimum_free_bytes;
}

size_t memmgr_heap_get_max_free_block() {
    SchedulerSuspension suspension;
    size_t largest = 0;
    for (uint32_t offset = g_start.next; offset != g_end; offset = next_of(at(offset))) {
        largest = std::max<size_t>(largest, size_of(at(offset)));
    }
    return largest;
}

void memmgr_heap_printf_free_blocks() {
    // Copied out first: printing may allocate and so change the list.
    std::vector<std::pair<const void*, size_t>> blocks;
    {
        SchedulerSuspension suspension;
        for (uint32_t offset = g_start.next; offset != g_end; offset = next_of(at(offset))) {
            blocks.emplace_back(at(offset), size_of(at(offset)));
        }
    }
    for (const auto& [address, size] : blocks) {
        mirt_printf("A %p S %lu\r\n", address, static_cast<unsigned long>(size));
    }
}

void memmgr_heap_enable_thread_trace(MirtThreadId thread) {
    bool added;
    {
        SchedulerSuspension suspension;
        added = g_traces->try_emplace(thread).second;
    }
    mirt_check(added);
}

void memmgr_heap_disable_thread_trace(MirtThreadId thread) {
    bool removed;
    {
        SchedulerSuspension suspension;
        removed = g_traces->erase(thread) == 1;
    }
    mirt_check(removed);
}

size_t memmgr_heap_get_thread_memory(MirtThreadId thread) {
    SchedulerSuspension suspension;
    auto found = g_traces->find(thread);
    if (found == g_traces->end()) return SIZE_MAX;
    size_t total = 0;
    for (const auto& [address, size] : found->second) {
        // A block freed by another thread may have been handed out again in between.
        if (allocated_size(reinterpret_cast<void*>(address)) == size) total += size;
    }
    return total;
}
