// Observable values of a fixed size. Every change calls every subscriber, oldest first, in the
// changing thread with the state's lock held (callbacks must not touch the same state). Taking
// the lock waits at most 5000 ms, then crashes.
#pragma once

#include <cstddef>

typedef struct MirtState MirtState;
typedef struct MirtStateSub MirtStateSub;

typedef void (*MirtStateCallback)(const void* item, void* context);

// item_size non-zero; the item starts zeroed.
MirtState* mirt_state_alloc(size_t item_size);
// Crashes while subscriptions remain.
void mirt_state_free(MirtState* state);
void mirt_state_set(MirtState* state, const void* item);
void mirt_state_get(MirtState* state, void* out);
// Locks and returns the stored item for change in place; release calls the subscribers and
// unlocks (crash when not acquired).
void* mirt_state_acquire(MirtState* state);
void mirt_state_release(MirtState* state);
// Appends a subscription and calls it at once with the current value.
MirtStateSub* mirt_state_subscribe(MirtState* state, MirtStateCallback callback, void* context);
void mirt_state_unsubscribe(MirtStateSub* sub);
