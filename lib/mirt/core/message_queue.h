// Message queues of fixed-size messages copied by value, with an event-loop link (In: count > 0,
// Out: space > 0).
#pragma once

#include <cstdint>

#include "base.h"

typedef struct MirtMessageQueue MirtMessageQueue;

// Both non-zero; not from an interrupt.
MirtMessageQueue* mirt_message_queue_alloc(uint32_t msg_count, uint32_t msg_size);
// Not from an interrupt; crashes while an event loop watches it.
void mirt_message_queue_free(MirtMessageQueue* queue);
// Appends a copy. 0 (notifies In); -2 when the wait ran out; -3 when full and time-out 0; -4 for
// a null message, or from an interrupt (or with interrupts masked) a time-out other than 0.
MirtStatus mirt_message_queue_put(MirtMessageQueue* queue, const void* message, MirtWait timeout);
// Takes the oldest message; same rules (notifies Out).
MirtStatus mirt_message_queue_get(MirtMessageQueue* queue, void* message, MirtWait timeout);
uint32_t mirt_message_queue_get_capacity(MirtMessageQueue* queue);
uint32_t mirt_message_queue_get_message_size(MirtMessageQueue* queue);
uint32_t mirt_message_queue_get_count(MirtMessageQueue* queue);
uint32_t mirt_message_queue_get_space(MirtMessageQueue* queue);
// Empties the queue and notifies Out; -6 from an interrupt.
MirtStatus mirt_message_queue_reset(MirtMessageQueue* queue);
