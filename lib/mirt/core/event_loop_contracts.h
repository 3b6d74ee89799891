// Event-loop contracts of the waitable primitives, defined next to each primitive.
#pragma once

#include "event_loop_link.h"

extern const MirtEventLoopContract mirt_message_queue_event_loop_contract;
extern const MirtEventLoopContract mirt_semaphore_event_loop_contract;
extern const MirtEventLoopContract mirt_stream_buffer_event_loop_contract;
extern const MirtEventLoopContract mirt_event_flag_event_loop_contract;
extern const MirtEventLoopContract mirt_mutex_event_loop_contract;
