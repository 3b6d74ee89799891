// A snapshot of all threads with CPU load and stack figures, refreshed by enumeration (the
// `top` command's model).
#pragma once

#include <cstddef>
#include <cstdint>

#include "thread.h"

typedef struct {
    MirtThreadId thread;      // kernel task handle (the MirtThread* for runtime threads)
    char* app_id;             // owned copy
    char* name;               // owned copy
    uint32_t priority;        // current kernel priority
    uint32_t stack_address;   // lowest stack address (low 32 bits)
    size_t heap;              // traced outstanding heap, or 0
    uint32_t stack_size;      // bytes
    uint32_t stack_min_free;  // bytes, lowest free stack ever
    const char* state;        // "Running", "Ready", "Blocked", "Suspended", "Deleted", ...
    float cpu;                // percent since the previous enumeration
    uint32_t counter_previous;
    uint32_t counter_current;
    uint32_t tick;  // tick of the enumeration that last saw the thread
} MirtThreadListItem;

typedef struct MirtThreadList MirtThreadList;

MirtThreadList* mirt_thread_list_alloc();
void mirt_thread_list_free(MirtThreadList* list);
size_t mirt_thread_list_size(MirtThreadList* list);
MirtThreadListItem* mirt_thread_list_get_at(MirtThreadList* list, size_t position);
// Fraction of the time between the last two enumerations spent in interrupt handlers.
float mirt_thread_list_get_isr_time(MirtThreadList* list);

// Refreshes the list: threads in insertion order, vanished ones removed, CPU load from the
// difference of run-time counters (0 on a thread's first sighting). Not from an interrupt.
bool mirt_thread_enumerate(MirtThreadList* list);
