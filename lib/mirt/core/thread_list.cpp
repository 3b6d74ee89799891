// Thread enumeration for `top`: a list of items in insertion order, looked up by task handle.
#include "thread_list.h"

#include <cstring>

#include "check.h"
#include "kernel.h"
#include "memmgr.h"

// Upper bound on a per-thread CPU percentage: a computed load above it is not stored, and the
// thread shows 0 for that enumeration.
constexpr float kCpuPercentLimit = 200.0f;

// Each entry is allocated on its own and the array holds only pointers. Growing the array
// therefore does not move items, so a pointer from mirt_thread_list_get_at stays valid until a
// later enumeration frees that entry.
struct MirtThreadListEntry {
    MirtThreadListItem item;
    uint64_t generation;  // enumeration that last saw the task
};

// generation is bumped once per enumeration. The runtime and ISR pairs keep the previous and the
// current kernel totals, so each enumeration can take the difference since the one before.
struct MirtThreadList {
    MirtThreadListEntry** entries;  // insertion order
    size_t count;
    size_t capacity;
    uint64_t generation;
    uint32_t runtime_previous;
    uint32_t runtime_current;
    uint32_t isr_previous;
    uint32_t isr_current;
};

static const char* thread_list_state_name(MirtKernelTaskState state) {
    switch (state) {
        case MirtKernelTaskStateRunning:
            return "Running";
        case MirtKernelTaskStateReady:
            return "Ready";
        case MirtKernelTaskStateBlocked:
            return "Blocked";
        case MirtKernelTaskStateSuspended:
            return "Suspended";
        case MirtKernelTaskStateDeleted:
            return "Deleted";
        case MirtKernelTaskStateInvalid:
            return "Invalid";
    }
    return "?";
}

// Frees the two strings that thread_list_replace allocated, then the entry itself.
static void thread_list_entry_free(MirtThreadListEntry* entry) {
    mirt_free(entry->item.app_id);
    mirt_free(entry->item.name);
    mirt_free(entry);
}

// A zeroed list has no array, count 0 and all counters at 0. The first enumeration's differences
// are therefore taken from 0.
MirtThreadList* mirt_thread_list_alloc() {
    return mirt_new_zeroed<MirtThreadList>();
}

void mirt_thread_list_free(MirtThreadList* list) {
    mirt_check(list);
    for (size_t i = 0; i < list->count; i++) thread_list_entry_free(list->entries[i]);
    mirt_free(list->entries);
    mirt_free(list);
}

size_t mirt_thread_list_size(MirtThreadList* list) {
    mirt_check(list);
    return list->count;
}

MirtThreadListItem* mirt_thread_list_get_at(MirtThreadList* list, size_t position) {
    mirt_check(list);
    mirt_check(position < list->count);
    return &list->entries[position]->item;
}

// Returns a fraction, not a percentage, and 0 until two enumerations have seen different runtime
// totals. Unsigned subtraction keeps the difference right across a 32-bit wrap: previous
// 0xFFFFFF00 and current 0x100 give 0x200.
float mirt_thread_list_get_isr_time(MirtThreadList* list) {
    mirt_check(list);
    uint32_t runtime = list->runtime_current - list->runtime_previous;
    if (runtime == 0) return 0.0f;
    return float(list->isr_current - list->isr_previous) / float(runtime);
}

// Runs once per kernel task, with all tasks suspended. The handle is found by a linear search, or
// a new entry is appended at the end, which keeps insertion order. Capacity doubles from 16 (16,
// 32, 64), and the old pointers are copied into the new array.
static MirtThreadListEntry* thread_list_find_or_insert(MirtThreadList* list, MirtThreadId id) {
    for (size_t i = 0; i < list->count; i++) {
        if (list->entries[i]->item.thread == id) return list->entries[i];
    }
    if (list->count == list->capacity) {
        size_t capacity = list->capacity ? list->capacity * 2 : 16;
        auto* entries = static_cast<MirtThreadListEntry**>(
            mirt_malloc(capacity * sizeof(MirtThreadListEntry*)));
        if (list->count) memcpy(entries, list->entries, list->count * sizeof(*entries));
        mirt_free(list->entries);
        list->entries = entries;
        list->capacity = capacity;
    }
    auto* entry = mirt_new_zeroed<MirtThreadListEntry>();
    entry->item.thread = id;
    list->entries[list->count++] = entry;
    return entry;
}

// Takes a copy, and null becomes an empty string, so a seen item never has a null app_id or name.
static void thread_list_replace(char** field, const char* text) {
    mirt_free(*field);
    *field = mirt_strdup(text ? text : "");
}

namespace {
// Carries the list and a single tick into the snapshot callback, so every item of one pass gets
// the same tick.
struct EnumerationPass {
    MirtThreadList* list;
    uint32_t tick;
};
}  // namespace

// Stamps the entry with the current generation so the sweep keeps it. The current counter is
// shifted into previous before the new value is stored. On a thread's first sighting previous is
// therefore 0, which the CPU calculation treats as having no earlier sample.
static void thread_list_take(const MirtKernelTaskStatus* status, void* context) {
    auto* pass = static_cast<EnumerationPass*>(context);
    MirtThreadListEntry* entry = thread_list_find_or_insert(pass->list, status->handle);
    MirtThreadListItem* item = &entry->item;
    thread_list_replace(&item->app_id, mirt_thread_get_appid(status->handle));
    thread_list_replace(&item->name, status->name);
    item->priority = status->priority;
    item->stack_address = static_cast<uint32_t>(status->stack_start);
    size_t heap = memmgr_heap_get_thread_memory(status->handle);
    // SIZE_MAX from the memory manager is stored as 0, so the item never carries it.
    item->heap = heap == SIZE_MAX ? 0 : heap;
    // Treats stack_end as the address of the last 4-byte word: start 0x1000 and end 0x13FC give
    // 0x400, or 1024 bytes.
    item->stack_size = static_cast<uint32_t>(status->stack_end - status->stack_start + 4);
    item->stack_min_free = status->stack_min_free;
    item->state = thread_list_state_name(status->state);
    item->counter_previous = item->counter_current;
    item->counter_current = status->runtime_counter;
    item->tick = pass->tick;
    entry->generation = pass->list->generation;
}

// With all tasks suspended, the task set, the per-task counters and the global totals are read as
// one consistent picture. The generation is bumped before the snapshot so that entries stamped
// during it can be told apart from stale ones. Always returns true.
bool mirt_thread_enumerate(MirtThreadList* list) {
    mirt_check(list);
    mirt_check(!mirt_kernel_is_isr());
    mirt_kernel_suspend_all();
    EnumerationPass pass = {list, mirt_get_tick()};
    list->generation++;
    mirt_kernel_task_snapshot(thread_list_take, &pass);

    list->runtime_previous = list->runtime_current;
    list->runtime_current = mirt_kernel_get_runtime_total();
    list->isr_previous = list->isr_current;
    list->isr_current = mirt_kernel_get_isr_time();
    uint32_t runtime = list->runtime_current - list->runtime_previous;

    // Compacts in place. An entry not stamped in this pass belongs to a task that is gone and is
    // freed; survivors slide down in order. For example, A, B, C with B gone becomes A, C with
    // count 2.
    size_t kept = 0;
    for (size_t i = 0; i < list->count; i++) {
        MirtThreadListEntry* entry = list->entries[i];
        if (entry->generation != list->generation) {
            thread_list_entry_free(entry);
            continue;
        }
        MirtThreadListItem* item = &entry->item;
        uint32_t used = item->counter_current - item->counter_previous;
        item->cpu = 0.0f;
        // A load is computed only when both counters are nonzero (so not on a first sighting) and
        // time has passed. A task that used 500 of 10000 runtime units shows 5%.
        if (used != 0 && runtime != 0 && item->counter_previous != 0 &&
            item->counter_current != 0) {
            float cpu = float(used) / float(runtime) * 100.0f;
            if (cpu <= kCpuPercentLimit) item->cpu = cpu;
        }
        list->entries[kept++] = entry;
    }
    list->count = kept;
    mirt_kernel_resume_all();
    return true;
}
