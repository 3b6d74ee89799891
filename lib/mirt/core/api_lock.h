// The lock of the request/reply pattern: a client puts a request carrying a fresh lock into a
// service's queue and waits; the service handles it and unlocks. A request without a reply
// carries a null lock.
#pragma once

#include "event_flag.h"

typedef MirtEventFlag* MirtApiLock;

constexpr uint32_t MIRT_API_LOCK_EVENT = 1u;

inline MirtApiLock mirt_api_lock_alloc_locked() {
    return mirt_event_flag_alloc();
}
inline void mirt_api_lock_free(MirtApiLock lock) {
    mirt_event_flag_free(lock);
}
// Service side: release the waiting client.
inline void mirt_api_lock_unlock(MirtApiLock lock) {
    mirt_event_flag_set(lock, MIRT_API_LOCK_EVENT);
}
// Client side: wait forever for the reply.
void mirt_api_lock_wait_unlock(MirtApiLock lock);
void mirt_api_lock_wait_unlock_and_free(MirtApiLock lock);
