// The firmware heap: one fixed region of MIRT_HEAP_SIZE bytes, first fit with coalescing,
// zero-filled allocations that never return null, and optional per-thread accounting. Firmware
// code allocates through these functions; host libraries keep the C library's allocator.
//
// Blocks carry an 8-byte header (offset of the next free block, size with the top bit marking
// "allocated"); sizes are rounded up to 8 bytes plus the header; the free list is kept in address
// order; a free block is split when at least 16 bytes would remain, and merged with free
// neighbours when it is freed. Figures that name a block size include its header.
//
// Programming errors crash: a zero-size request ("malloc(0)"), an exhausted heap
// ("out of memory"), any allocation or free from an interrupt handler or with interrupts masked
// ("memmgt in ISR"), freeing a pointer that is not an allocated block. Allocation and free
// suspend the scheduler for their duration.
#pragma once

#include <cstddef>

constexpr size_t MIRT_HEAP_SIZE = 2275344;

void* mirt_malloc(size_t size);
void* mirt_calloc(size_t count, size_t size);
// Null pointer: as mirt_malloc. Size 0: frees and returns null. Otherwise allocates the new size,
// copies min(old, new) bytes and frees the old block.
void* mirt_realloc(void* pointer, size_t size);
void mirt_free(void* pointer);  // null is ignored
char* mirt_strdup(const char* string);

// The separate memory pool has no room in this firmware: these fall back to the heap / report 0.
void* memmgr_alloc_from_pool(size_t size);
size_t memmgr_pool_get_free();
size_t memmgr_pool_get_max_block();

size_t memmgr_get_free_heap();
size_t memmgr_get_total_heap();
size_t memmgr_get_minimum_free_heap();
size_t memmgr_heap_get_max_free_block();
// Prints "A <address> S <size>" for every free block in address order on the calling thread's
// standard output.
void memmgr_heap_printf_free_blocks();

// Per-thread accounting. A thread is its kernel task handle. While accounting is enabled for a
// thread, every block it allocates is recorded and every block it frees is forgotten; the
// thread's memory is the sum of its recorded blocks that are still allocated (headers
// included), or SIZE_MAX when the thread is not traced. Enabling twice or disabling a thread
// that is not traced crashes.
typedef struct MirtKernelTask* MirtThreadId;
void memmgr_heap_enable_thread_trace(MirtThreadId thread);
void memmgr_heap_disable_thread_trace(MirtThreadId thread);
size_t memmgr_heap_get_thread_memory(MirtThreadId thread);

// C++ allocation of a zeroed firmware object through the heap (no constructor runs).
template <typename T>
T* mirt_new_zeroed() {
    return static_cast<T*>(mirt_malloc(sizeof(T)));
}
