// The record registry: a list of named entries guarded by one mutex. Openers wait on the entry's
// event flag outside the mutex.
#include "record.h"

#include <atomic>
#include <cstring>
#include <mutex>

#include "check.h"
#include "event_flag.h"
#include "memmgr.h"
#include "mutex.h"

// This bit in an entry's event flag is set once data is published. Openers wait on it.
constexpr uint32_t kRecordReady = 1u;

typedef struct {
    MirtEventFlag* flags;
    void* data;
    // holders_count counts opens not yet closed. destroy refuses while it is above zero.
    size_t holders_count;
} MirtRecordData;

struct MirtRecordEntry {
    char* name;
    MirtRecordData record;
    MirtRecordEntry* next;
};

struct MirtRecordRegistry {
    MirtMutex* mutex;
    MirtRecordEntry* first;
};

// init publishes the registry with a release store and record_registry loads it with acquire.
// Fields written before the store are therefore visible to every later caller.
static std::atomic<MirtRecordRegistry*> registry{nullptr};

static MirtRecordRegistry* record_registry() {
    MirtRecordRegistry* r = registry.load(std::memory_order_acquire);
    mirt_check(r);
    return r;
}

static void record_lock(MirtRecordRegistry* r) {
    mirt_check(mirt_mutex_acquire(r->mutex, MirtWaitForever) == MirtStatusOk);
}

static void record_unlock(MirtRecordRegistry* r) {
    mirt_check(mirt_mutex_release(r->mutex) == MirtStatusOk);
}

// Returns the link that points at the matching entry, or the terminating null link when there is
// none. Callers can test, append or unlink through the same pointer. For example, on an empty list
// it returns &r->first.
static MirtRecordEntry** record_find(MirtRecordRegistry* r, const char* name) {
    MirtRecordEntry** link = &r->first;
    while (*link && strcmp((*link)->name, name) != 0) link = &(*link)->next;
    return link;
}

// A missing name gets a placeholder with null data and an unset ready bit, appended at the tail.
// This lets an opener arrive before the creator.
static MirtRecordData* record_get_or_make(MirtRecordRegistry* r, const char* name) {
    MirtRecordEntry** link = record_find(r, name);
    if (!*link) {
        auto* entry = mirt_new_zeroed<MirtRecordEntry>();
        entry->name = mirt_strdup(name);
        entry->record.flags = mirt_event_flag_alloc();
        *link = entry;
    }
    return &(*link)->record;
}

void mirt_record_init() {
    static std::once_flag once;
    std::call_once(once, [] {
        auto* r = mirt_new_zeroed<MirtRecordRegistry>();
        r->mutex = mirt_mutex_alloc(MirtMutexTypeNormal);
        registry.store(r, std::memory_order_release);
    });
}

// The target may be a placeholder made by a waiting opener. Its data is filled and the ready bit
// set while the mutex is still held.
void mirt_record_create(const char* name, void* data) {
    MirtRecordRegistry* r = record_registry();
    mirt_check(name);
    record_lock(r);
    MirtRecordData* record = record_get_or_make(r, name);
    mirt_check(record->data == nullptr);
    record->data = data;
    mirt_event_flag_set(record->flags, kRecordReady);
    record_unlock(r);
}

void* mirt_record_open(const char* name) {
    MirtRecordRegistry* r = record_registry();
    mirt_check(name);
    record_lock(r);
    MirtRecordData* record = record_get_or_make(r, name);
    // The holder is counted before unlocking, so destroy cannot remove the entry while this thread
    // waits on its flag.
    record->holders_count++;
    MirtEventFlag* flags = record->flags;
    record_unlock(r);
    // The entry cannot go away while we hold it, so the flag and data stay valid.
    uint32_t result = mirt_event_flag_wait(flags, kRecordReady, MirtFlagWaitAny | MirtFlagNoClear,
                                           MirtWaitForever);
    mirt_check(result == kRecordReady);
    // The data is read under the mutex again, after the wait has confirmed the ready bit.
    record_lock(r);
    void* data = record->data;
    record_unlock(r);
    return data;
}

void mirt_record_close(const char* name) {
    MirtRecordRegistry* r = record_registry();
    mirt_check(name);
    record_lock(r);
    MirtRecordEntry* entry = *record_find(r, name);
    mirt_check(entry);
    mirt_check(entry->record.holders_count > 0);
    // Closing only lowers the count. The entry and its data stay until destroy.
    entry->record.holders_count--;
    record_unlock(r);
}

// The entry is unlinked under the mutex, but its flag, name and node are freed after unlocking. A
// placeholder with no holders can be destroyed too.
bool mirt_record_destroy(const char* name) {
    MirtRecordRegistry* r = record_registry();
    mirt_check(name);
    record_lock(r);
    MirtRecordEntry** link = record_find(r, name);
    MirtRecordEntry* entry = *link;
    mirt_check(entry);
    if (entry->record.holders_count != 0) {
        record_unlock(r);
        return false;
    }
    *link = entry->next;
    record_unlock(r);
    mirt_event_flag_free(entry->record.flags);
    mirt_free(entry->name);
    mirt_free(entry);
    return true;
}

bool mirt_record_exists(const char* name) {
    MirtRecordRegistry* r = record_registry();
    mirt_check(name);
    record_lock(r);
    // A placeholder left by an opener also counts as existing.
    bool exists = *record_find(r, name) != nullptr;
    record_unlock(r);
    return exists;
}
