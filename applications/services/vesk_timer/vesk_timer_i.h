// The timer service's instance and its requests (service thread only unless noted).
#pragma once

#include "applications/services/sntp/sntp.h"
#include "mirt/core/api_lock.h"
#include "mirt/core/event_loop.h"
#include "mirt/core/event_loop_timer.h"
#include "mirt/core/message_queue.h"
#include "vesk_timer.h"
#include "vesk_timer_machine.h"

typedef enum : uint8_t {
    VeskTimerMessageTypeStart = 0,
    VeskTimerMessageTypeStop = 1,
    VeskTimerMessageTypeGetConfig = 2,
    VeskTimerMessageTypeSetConfig = 3,
    VeskTimerMessageTypeGetState = 4,
    VeskTimerMessageTypeGetTime = 5,
    VeskTimerMessageTypeGetCycles = 6,
    VeskTimerMessageTypeAddTime = 7,
    VeskTimerMessageTypeToggle = 8,
    VeskTimerMessageTypeSkip = 9,
    VeskTimerMessageTypeGetSnapshot = 10,
    VeskTimerMessageTypeSetSnapshot = 11,
    VeskTimerMessageTypeMax = 12,
} VeskTimerMessageType;

typedef union {
    VeskTimerState* state;
    VeskTimerTime* time;
    VeskTimerCycles* cycles;
    VeskTimerConfig* config;
    const VeskTimerConfig* config_c;
    int32_t add_time_mn;
    VeskTimerSnapshot* snapshot;
    const VeskTimerSnapshot* snapshot_c;
} VeskTimerMessageData;

typedef struct {
    VeskTimerMessageType type;
    VeskTimerMessageData data;
    MirtApiLock lock;
} VeskTimerMessage;

struct VeskTimer {
    void* thread;  // reserved
    MirtEventLoop* event_loop;
    MirtEventLoopTimer* poll_timer;
    MirtEventLoopTimer* debounce_timer;
    MirtMessageQueue* message_queue;
    MirtPubSub* event_pubsub;  // never changes after start-up: any thread
    Sntp* sntp;
    VeskTimerMachine machine;
    bool app_bring_up_pending;  // applying a snapshot: bring the app up before publishing
};

// vesk_timer_app_link.cpp: the Vesk app brought to the front or asked to leave for a snapshot
// from another client. Every wait for the app is bounded.
void vesk_timer_start_app();
void vesk_timer_exit_app();

// vesk_timer_requests.cpp: the request queue's handler, run on the service thread.
void vesk_timer_message_queue_callback(MirtEventLoopObject* object, void* context);
