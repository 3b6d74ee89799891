// Observable values: the item bytes follow the state in one heap block.
#include "state.h"

#include <cstdint>
#include <cstring>

#include "check.h"
#include "kernel.h"
#include "memmgr.h"
#include "mutex.h"

// The time-out for taking the state's mutex; after it the call crashes rather than returning an
// error.
constexpr MirtWait kStateLockTimeout = 5000;

// The back-pointer lets unsubscribe find the list from the subscription alone.
struct MirtStateSub {
    MirtState* state;
    MirtStateCallback callback;
    void* context;
    MirtStateSub* next;
};

// item points into the same heap block, just past this struct, and holds item_size bytes.
struct MirtState {
    MirtMutex* mutex;
    MirtStateSub* first;  // oldest first
    size_t item_size;
    uint8_t* item;
};

// Failing to get the lock within the time-out is treated as fatal, not returned.
static void state_lock(MirtState* state) {
    if (mirt_mutex_acquire(state->mutex, kStateLockTimeout) != MirtStatusOk) {
        mirt_crash("MirtState lock timeout");
    }
}

static void state_unlock(MirtState* state) {
    mirt_check(mirt_mutex_release(state->mutex) == MirtStatusOk);
}

// The caller must hold the lock. Each callback gets a pointer to the stored item itself, valid
// only while the lock stays held.
static void state_notify(MirtState* state) {
    for (MirtStateSub* sub = state->first; sub; sub = sub->next) {
        sub->callback(state->item, sub->context);
    }
}

// One allocation holds the struct followed by the item. For example, item_size 8 gives a block of
// sizeof(MirtState) + 8, with item at offset sizeof(MirtState).
MirtState* mirt_state_alloc(size_t item_size) {
    mirt_check(item_size > 0);
    auto* state = static_cast<MirtState*>(mirt_malloc(sizeof(MirtState) + item_size));
    state->mutex = mirt_mutex_alloc(MirtMutexTypeNormal);
    state->item_size = item_size;
    state->item = reinterpret_cast<uint8_t*>(state) + sizeof(MirtState);
    return state;
}

void mirt_state_free(MirtState* state) {
    mirt_check(state);
    mirt_check(state->first == nullptr);
    mirt_mutex_free(state->mutex);
    // The item lives in the same block, so one free releases both.
    mirt_free(state);
}

void mirt_state_set(MirtState* state, const void* item) {
    mirt_check(state);
    mirt_check(item);
    state_lock(state);
    memcpy(state->item, item, state->item_size);
    // Subscribers run before the unlock, so no other change can interleave between the copy and
    // the notifications.
    state_notify(state);
    state_unlock(state);
}

void mirt_state_get(MirtState* state, void* out) {
    mirt_check(state);
    mirt_check(out);
    state_lock(state);
    memcpy(out, state->item, state->item_size);
    state_unlock(state);
}

// Returns with the lock still held. The same thread must call mirt_state_release after changing
// the bytes.
void* mirt_state_acquire(MirtState* state) {
    mirt_check(state);
    state_lock(state);
    return state->item;
}

void mirt_state_release(MirtState* state) {
    mirt_check(state);
    // Only the thread holding the lock may release it. Any other caller crashes before notifying
    // anyone.
    mirt_check(mirt_mutex_get_owner(state->mutex) == mirt_kernel_task_current());
    state_notify(state);
    state_unlock(state);
}

MirtStateSub* mirt_state_subscribe(MirtState* state, MirtStateCallback callback, void* context) {
    mirt_check(state);
    mirt_check(callback);
    auto* sub = mirt_new_zeroed<MirtStateSub>();
    sub->state = state;
    sub->callback = callback;
    sub->context = context;
    state_lock(state);
    MirtStateSub** link = &state->first;
    while (*link) link = &(*link)->next;
    *link = sub;
    // The first call happens under the lock, so no change can slip in between subscribing and
    // seeing the current value.
    callback(state->item, context);
    state_unlock(state);
    return sub;
}

void mirt_state_unsubscribe(MirtStateSub* sub) {
    mirt_check(sub);
    MirtState* state = sub->state;
    state_lock(state);
    MirtStateSub** link = &state->first;
    while (*link && *link != sub) link = &(*link)->next;
    // A subscription missing from its state's list crashes here.
    mirt_check(*link);
    *link = sub->next;
    state_unlock(state);
    mirt_free(sub);
}
