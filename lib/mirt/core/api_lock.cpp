// The waiting side of the request/reply lock.
#include "api_lock.h"

#include "check.h"

// Blocks without a time-out until the service sets the lock's event bit. Any other wait result
// fails mirt_check.
void mirt_api_lock_wait_unlock(MirtApiLock lock) {
    mirt_check(lock);
    uint32_t result =
        mirt_event_flag_wait(lock, MIRT_API_LOCK_EVENT, MirtFlagWaitAny, MirtWaitForever);
    mirt_check(result == MIRT_API_LOCK_EVENT);
}

void mirt_api_lock_wait_unlock_and_free(MirtApiLock lock) {
    mirt_api_lock_wait_unlock(lock);
    mirt_api_lock_free(lock);
}
