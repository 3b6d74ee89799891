// The Vesk app's request endpoint: the record "vesk_app" holds a VeskAppApi while the app runs.
// The timer service sends ShowTimer and RequestExit through it and waits for the app's answer
// at most the given time, so the two threads can never wait for each other for good. The reply
// is shared by the two sides and freed by whichever lets go last.
#pragma once

#include <cstdint>

#include "mirt/core/message_queue.h"

#define RECORD_VESK_APP "vesk_app"

typedef enum : uint8_t {
    VeskApiMessageTypeShowTimer = 0,
    VeskApiMessageTypeRequestExit = 1,
} VeskApiMessageType;

typedef struct VeskApiReply VeskApiReply;

typedef struct {
    VeskApiMessageType type;
    VeskApiReply* reply;
} VeskApiMessage;

typedef struct {
    MirtMessageQueue* queue;  // VeskApiMessage
} VeskAppApi;

// Sends a request and waits up to `timeout_ms` for the app to answer. False when the queue
// stayed full or no answer came in time (the app answers later into the void).
bool vesk_app_api_send(VeskAppApi* api, VeskApiMessageType type, uint32_t timeout_ms);
bool vesk_show_timer(VeskAppApi* api, uint32_t timeout_ms);
bool vesk_request_exit(VeskAppApi* api, uint32_t timeout_ms);

// App side: releases the waiting sender (if it still waits) and lets go of the reply.
void vesk_app_api_answer(VeskApiReply* reply);
// App side, leaving: answers every queued request without acting on it; returns how many.
uint32_t vesk_app_api_answer_pending(VeskAppApi* api);
