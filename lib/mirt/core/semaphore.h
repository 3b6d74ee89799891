// Counting and binary semaphores with an event-loop link (In: count > 0, Out: count < maximum).
#pragma once

#include <cstdint>

#include "base.h"

typedef struct MirtSemaphore MirtSemaphore;

// max_count >= 1, initial_count <= max_count; not from an interrupt.
MirtSemaphore* mirt_semaphore_alloc(uint32_t max_count, uint32_t initial_count);
// Not from an interrupt; crashes while an event loop watches it.
void mirt_semaphore_free(MirtSemaphore* semaphore);
// 0 on success (notifies Out); -2 / -3 when the count stayed 0. From an interrupt the time-out
// must be 0 (else -4).
MirtStatus mirt_semaphore_acquire(MirtSemaphore* semaphore, MirtWait timeout);
// 0 (notifies In), -3 when already at the maximum. Usable from interrupts.
MirtStatus mirt_semaphore_release(MirtSemaphore* semaphore);
uint32_t mirt_semaphore_get_count(MirtSemaphore* semaphore);
uint32_t mirt_semaphore_get_space(MirtSemaphore* semaphore);  // maximum minus count
