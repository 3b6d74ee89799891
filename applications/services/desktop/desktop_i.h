// The desktop's state and its core, bound to the thread that allocates it. The service runs it
// with the firmware's loader, GUI and switch; tests give their own loader and switch state and
// link a recording overlay.
#pragma once

#include <atomic>
#include <cstdint>

#include "applications/services/desktop/desktop.h"
#include "applications/services/desktop/desktop_overlay.h"
#include "applications/services/loader/loader.h"
#include "mirt/core/event_loop.h"
#include "mirt/core/event_loop_timer.h"
#include "mirt/core/message_queue.h"
#include "mirt/core/pubsub.h"
#include "mirt/core/semaphore.h"
#include "mirt/core/state.h"
#include "mirt/core/string.h"

#define DESKTOP_TAG "Desktop"

constexpr uint32_t DESKTOP_SWITCH_SETTLE_MS = 100;  // after the last switch movement
constexpr uint32_t DESKTOP_START_DELAY_MS = 100;    // the fade before an exit signal
constexpr uint32_t DESKTOP_START_QUEUE_LENGTH = 3;
constexpr uint32_t DESKTOP_INPUT_QUEUE_LENGTH = 8;

typedef struct {
    MirtString* name;
    MirtString* args;  // empty: none
} DesktopStartRequest;

struct Desktop {
    MirtEventLoop* event_loop;
    MirtSemaphore* exit_semaphore;  // maximum 1; the loader takes it when an application ends
    MirtMessageQueue* input_queue;  // InputSwitchPosition, one byte each
    MirtMessageQueue* start_queue;  // DesktopStartRequest*
    MirtEventLoopTimer* switch_timer;
    MirtEventLoopTimer* start_timer;
    MirtString* error_message;
    Loader* loader;
    DesktopOverlay* overlay;
    DesktopStartRequest* current_request;  // the application to start next, or null
    InputSwitchPosition switch_pos;
    DesktopSwitchDirection switch_direction;
    std::atomic<bool> pin_current_app;
    MirtState* switch_state;
    MirtStateSub* switch_subscription;
    MirtPubSubSubscription* loader_subscription;
};

// Own thread: subscribes everything, starts the power-on application unless the loader is locked
// and follows `switch_state` (a one-byte state of InputSwitchPosition).
Desktop* desktop_alloc(Loader* loader, DesktopOverlay* overlay, MirtState* switch_state);
// Own thread, loop stopped. The running application is left alone.
void desktop_free(Desktop* desktop);
void desktop_run(Desktop* desktop);
// Any thread.
void desktop_run_stop(Desktop* desktop);
