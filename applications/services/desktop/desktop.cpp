/*
 * Decides which application runs. Everything happens on one event loop: switch positions come from
 * the input thread through input_queue, start requests from any thread through start_queue, and
 * application ends from the loader thread through exit_semaphore. A change fades the overlay,
 * sends the running application custom signal 1, waits DESKTOP_START_DELAY_MS on start_timer and
 * then asks the loader to stop it. When the loader reports the end, the same path finds nothing
 * running and starts current_request. After a successful start, current_request becomes the switch
 * position's default application, so an application that ends by itself is followed by that one.
 */
#include <cstring>

#include "applications/services/desktop/desktop_i.h"
#include "mirt/core/check.h"
#include "mirt/core/log.h"
#include "mirt/core/memmgr.h"

namespace {

// The loader's display name, not an appid. The boot request itself uses the appid "power_on".
constexpr const char* kPowerOnAppName = "Power On";
constexpr const char* kMessageApp = "message";
// How many times do_replace_current_app calls loader_stop before it gives up.
constexpr int kReplaceTries = 2;

// Indexed by InputSwitchPosition. desktop_default_app checks the bound, so positions at or above
// InputSwitchPositionMAX never read this array.
const char* const kDefaultApps[InputSwitchPositionMAX] = {
    "vesk", "custom", "soft_off", "apps_menu", "settings_menu",
};

// The caller owns the result and releases it with request_free. A null `args` is stored as an
// empty string, which start_current_app treats as no arguments.
DesktopStartRequest* request_alloc(const char* name, const char* args) {
    auto* request = static_cast<DesktopStartRequest*>(mirt_malloc(sizeof(DesktopStartRequest)));
    request->name = mirt_string_alloc_set_str(name);
    request->args = mirt_string_alloc_set_str(args ? args : "");
    return request;
}

// Null is a no-op, so set_current_request can replace an empty slot.
void request_free(DesktopStartRequest* request) {
    if (!request) return;
    mirt_string_free(request->name);
    mirt_string_free(request->args);
    mirt_free(request);
}

// Takes ownership of `request` and frees the one held before. Passing null clears the slot. Never
// pass the request already held, because it would be freed while still stored.
void set_current_request(Desktop* desktop, DesktopStartRequest* request) {
    request_free(desktop->current_request);
    desktop->current_request = request;
}

// Down only when the last move went to a higher position; every other case gives Up.
DesktopOverlayTransitionType direction_transition(const Desktop* desktop) {
    return desktop->switch_direction == DesktopSwitchDirectionDown
               ? DesktopOverlayTransitionTypeDown
               : DesktopOverlayTransitionTypeUp;
}

// No switch is under way and the power-on application is not in front: it leaves only by its
// own flow, so the display is not faded over it.
bool switch_may_start(Desktop* desktop) {
    // While a switch is under way, no second fade or signal 1 is started. Callers either skip the
    // start or go straight to do_replace_current_app.
    if (desktop_overlay_is_switching(desktop->overlay)) return false;
    MirtString* name = mirt_string_alloc();
    // A failed lookup (nothing running) counts as not the power-on application, so a switch may
    // start.
    const bool power_on = loader_get_application_name(desktop->loader, name) &&
                          mirt_string_equal_str(name, kPowerOnAppName);
    mirt_string_free(name);
    return !power_on;
}

void handle_switch_start(Desktop* desktop) {
    MIRT_LOG_D(DESKTOP_TAG, "Switch interaction started");
    // The fade begins before the signal. loader_send_signal waits for the handler: the tests'
    // blocker application holds this thread that way, so a slow handler delays every desktop
    // event.
    desktop_overlay_show(desktop->overlay, direction_transition(desktop));
    // Lets the application play its own leave animation; one without a handler is unaffected.
    loader_send_signal(desktop->loader, 1, nullptr);
}

// Does nothing unless a switch is marked, so a start without an earlier show, such as the boot
// into power-on, plays no wipe. At InputSwitchPositionOff the black widget is only removed: a move
// from Status to Off gives "show Down", then "hide None".
void finish_switch(Desktop* desktop) {
    if (!desktop_overlay_is_switching(desktop->overlay)) return;
    MIRT_LOG_D(DESKTOP_TAG, "Switch interaction finished");
    desktop_overlay_hide(desktop->overlay, desktop->switch_pos == InputSwitchPositionOff
                                               ? DesktopOverlayTransitionTypeNone
                                               : direction_transition(desktop));
}

// The loader's error text becomes the message application's args, and it travels through
// start_queue like any request. A full queue therefore drops it. Example: "nope" leads to
// message(Application "nope" not found).
void queue_message(Desktop* desktop, const char* text) {
    if (!desktop_replace_current_app(desktop, kMessageApp, text)) {
        MIRT_LOG_W(DESKTOP_TAG, "Start queue full, message dropped");
    }
}

void start_current_app(Desktop* desktop) {
    DesktopStartRequest* request = desktop->current_request;
    if (!request) {
        // Nothing to return to (the switch position is not known yet).
        finish_switch(desktop);
        return;
    }
    const char* name = mirt_string_get_cstr(request->name);
    const char* args = mirt_string_get_cstr(request->args);
    if (mirt_string_empty(request->args)) {
        MIRT_LOG_D(DESKTOP_TAG, "Starting application '%s' with no args", name);
    } else {
        MIRT_LOG_D(DESKTOP_TAG, "Starting application '%s' with args '%s'", name, args);
    }
    // On failure the loader fills error_message; it is reused for every start.
    const LoaderStatus status = loader_start(desktop->loader, name, args, desktop->error_message);
    if (status != LoaderStatusOk) {
        const char* error = mirt_string_get_cstr(desktop->error_message);
        MIRT_LOG_D(DESKTOP_TAG, "Error starting app: %s", error);
        // Compared by name so that a failing message application does not queue another message
        // forever.
        if (strcmp(name, kMessageApp) == 0) {
            // The message application itself is missing: nothing can show the error.
            finish_switch(desktop);
        } else {
            // current_request still holds the failed request; on_start_queue replaces it with the
            // message request when it drains the queue.
            queue_message(desktop, error);
        }
        return;
    }
    // `name` and `args` point into `request`. set_current_request below frees it, so neither
    // pointer may be used after that call.
    finish_switch(desktop);
    // When the started application ends by itself, the switch position's application follows.
    const char* fallback = desktop_default_app(desktop->switch_pos);
    set_current_request(desktop, fallback ? request_alloc(fallback, nullptr) : nullptr);
}

// At most two exit signals; an application that declines both stays, and the black overlay is
// taken away so that it stays visible.
void do_replace_current_app(Desktop* desktop) {
    // LoaderStatusOk means the exit signal was taken. Not running means the previous application
    // is already gone, so the next one starts here. A missing handler is retried once, and any
    // other status crashes.
    for (int attempt = 0; attempt < kReplaceTries; attempt++) {
        const LoaderStatus status = loader_stop(desktop->loader);
        if (status == LoaderStatusOk) return;  // its end comes back through the exit semaphore
        if (status == LoaderStatusErrorAppNotRunning) {
            start_current_app(desktop);
            return;
        }
        if (status != LoaderStatusErrorNoSignalHandler) mirt_crash("Unexpected loader status");
        MIRT_LOG_W(DESKTOP_TAG, "no signal handler installed");
    }
    // After two declines the mark is cleared but current_request is kept. When the application
    // later ends by itself, on_exit_semaphore starts it.
    desktop_overlay_hide(desktop->overlay, DesktopOverlayTransitionTypeNone);
}

// Drains every queued position, computing the direction against the previous one. The first real
// position is always compared with InputSwitchPositionMAX and so counts as Up. Only the first
// position of a run starts a switch; later ones find it under way. Nothing is requested until
// switch_timer fires for whatever switch_pos is then, so intermediate positions start nothing.
void on_input_queue(MirtEventLoopObject*, void* context) {
    auto* desktop = static_cast<Desktop*>(context);
    InputSwitchPosition position;
    while (mirt_message_queue_get(desktop->input_queue, &position, 0) == MirtStatusOk) {
        desktop->switch_direction =
            desktop->switch_pos < position ? DesktopSwitchDirectionDown : DesktopSwitchDirectionUp;
        if (switch_may_start(desktop)) handle_switch_start(desktop);
        desktop->switch_pos = position;
        MIRT_LOG_D(DESKTOP_TAG, "Switch position updated");
    }
    mirt_event_loop_timer_start(desktop->switch_timer, DESKTOP_SWITCH_SETTLE_MS);
}

// A position of InputSwitchPositionMAX has no application and queues nothing. A full queue loses
// this move after the warning.
void on_switch_timer(void* context) {
    auto* desktop = static_cast<Desktop*>(context);
    const char* name = desktop_default_app(desktop->switch_pos);
    if (name && !desktop_replace_current_app(desktop, name, nullptr)) {
        MIRT_LOG_W(DESKTOP_TAG, "Start queue full");
    }
}

// Each drained request frees the one before, so only the last survives: custom(1), custom(2) and
// custom(3) leave custom(3). If a switch is already under way, the loader is asked to stop at
// once; otherwise the fade gets DESKTOP_START_DELAY_MS first.
void on_start_queue(MirtEventLoopObject*, void* context) {
    auto* desktop = static_cast<Desktop*>(context);
    DesktopStartRequest* request = nullptr;
    while (mirt_message_queue_get(desktop->start_queue, &request, 0) == MirtStatusOk) {
        set_current_request(desktop, request);
    }
    if (switch_may_start(desktop)) {
        handle_switch_start(desktop);
        mirt_event_loop_timer_start(desktop->start_timer, DESKTOP_START_DELAY_MS);
    } else {
        do_replace_current_app(desktop);
    }
}

// Fires once the fade has had its delay.
void on_start_timer(void* context) {
    do_replace_current_app(static_cast<Desktop*>(context));
}

// Runs once the loader has taken the semaphore (an application ended). The semaphore goes back
// before any call into the loader: the loader thread may already wait on it for a second end,
// and it must not wait on us while we wait on it.
void on_exit_semaphore(MirtEventLoopObject*, void* context) {
    auto* desktop = static_cast<Desktop*>(context);
    mirt_check(mirt_semaphore_release(desktop->exit_semaphore) == MirtStatusOk);
    // Nothing to follow (the switch position is not known yet): no transition either.
    if (!desktop->current_request) return;
    // Same branch as on_start_queue. For an application that ended by itself,
    // do_replace_current_app then gets LoaderStatusErrorAppNotRunning and starts current_request.
    if (switch_may_start(desktop)) {
        handle_switch_start(desktop);
        mirt_event_loop_timer_start(desktop->start_timer, DESKTOP_START_DELAY_MS);
    } else {
        do_replace_current_app(desktop);
    }
}

// Loader thread.
void on_loader_event(const void* message, void* context) {
    auto* desktop = static_cast<Desktop*>(context);
    if (static_cast<const LoaderEvent*>(message)->type == LoaderEventTypeApplicationStopped) {
        // The semaphore starts at 1 with a maximum of 1, so the first end takes it at once and
        // wakes on_exit_semaphore. A second end blocks the loader thread until that handler
        // releases it.
        mirt_semaphore_acquire(desktop->exit_semaphore, MirtWaitForever);
    }
}

// Input service thread: only queues.
void on_switch_state(const void* item, void* context) {
    auto* desktop = static_cast<Desktop*>(context);
    // Pinned movements are dropped before queuing, so they are not followed even after unpinning.
    if (desktop->pin_current_app.load()) return;
    const auto position = *static_cast<const InputSwitchPosition*>(item);
    // Blocks the input thread if all DESKTOP_INPUT_QUEUE_LENGTH slots are taken.
    mirt_message_queue_put(desktop->input_queue, &position, MirtWaitForever);
}

}  // namespace

const char* desktop_default_app(InputSwitchPosition position) {
    // Any value at or above InputSwitchPositionMAX, including the boot value, gives null.
    return position < InputSwitchPositionMAX ? kDefaultApps[position] : nullptr;
}

bool desktop_replace_current_app(Desktop* desktop, const char* name, const char* args) {
    mirt_check(desktop && name);
    DesktopStartRequest* request = request_alloc(name, args);
    // A zero timeout makes a full queue fail at once. The copy is then freed here; otherwise the
    // queue owns it until on_start_queue takes it into current_request.
    if (mirt_message_queue_put(desktop->start_queue, &request, 0) != MirtStatusOk) {
        request_free(request);
        return false;
    }
    return true;
}

void desktop_pin_current_app(Desktop* desktop, bool pin) {
    mirt_check(desktop);
    // Atomic because on_switch_state reads it on the input service thread.
    desktop->pin_current_app.store(pin);
}

Desktop* desktop_alloc(Loader* loader, DesktopOverlay* overlay, MirtState* switch_state) {
    mirt_check(loader && overlay && switch_state);
    auto* desktop = static_cast<Desktop*>(mirt_malloc(sizeof(Desktop)));
    // mirt_malloc returns raw memory, so the atomic is constructed in place; desktop_free destroys
    // it explicitly.
    new (&desktop->pin_current_app) std::atomic<bool>(false);
    desktop->event_loop = mirt_event_loop_alloc();
    desktop->exit_semaphore = mirt_semaphore_alloc(1, 1);
    desktop->input_queue =
        mirt_message_queue_alloc(DESKTOP_INPUT_QUEUE_LENGTH, sizeof(InputSwitchPosition));
    desktop->start_queue =
        mirt_message_queue_alloc(DESKTOP_START_QUEUE_LENGTH, sizeof(DesktopStartRequest*));
    desktop->switch_timer = mirt_event_loop_timer_alloc(desktop->event_loop, on_switch_timer,
                                                        MirtEventLoopTimerTypeOnce, desktop);
    desktop->start_timer = mirt_event_loop_timer_alloc(desktop->event_loop, on_start_timer,
                                                       MirtEventLoopTimerTypeOnce, desktop);
    desktop->error_message = mirt_string_alloc();
    desktop->loader = loader;
    desktop->overlay = overlay;
    // InputSwitchPositionMAX means the switch is not known yet.
    desktop->switch_pos = InputSwitchPositionMAX;
    desktop->switch_direction = DesktopSwitchDirectionDown;

    mirt_event_loop_subscribe_message_queue(desktop->event_loop, desktop->input_queue,
                                            MirtEventLoopEventIn, on_input_queue, desktop);
    mirt_event_loop_subscribe_message_queue(desktop->event_loop, desktop->start_queue,
                                            MirtEventLoopEventIn, on_start_queue, desktop);
    mirt_event_loop_subscribe_semaphore(desktop->event_loop, desktop->exit_semaphore,
                                        MirtEventLoopEventOut, on_exit_semaphore, desktop);
    // Subscribed before the first start, so an end of the power-on application cannot be missed.
    desktop->loader_subscription =
        mirt_pubsub_subscribe(loader_get_pubsub(loader), on_loader_event, desktop);

    // When the loader is locked, this request stays current and starts after the running
    // application ends, through the exit semaphore path.
    desktop->current_request = request_alloc("power_on", nullptr);
    if (!loader_is_locked(loader)) start_current_app(desktop);

    desktop->switch_state = switch_state;
    desktop->switch_subscription = mirt_state_subscribe(switch_state, on_switch_state, desktop);
    return desktop;
}

void desktop_free(Desktop* desktop) {
    mirt_check(desktop);
    // Producers are unsubscribed first, so no callback reaches the queues or the semaphore after
    // they are freed below.
    mirt_state_unsubscribe(desktop->switch_subscription);
    mirt_pubsub_unsubscribe(loader_get_pubsub(desktop->loader), desktop->loader_subscription);
    mirt_event_loop_unsubscribe(desktop->event_loop, desktop->exit_semaphore);
    mirt_event_loop_unsubscribe(desktop->event_loop, desktop->start_queue);
    mirt_event_loop_unsubscribe(desktop->event_loop, desktop->input_queue);
    mirt_event_loop_timer_free(desktop->switch_timer);
    mirt_event_loop_timer_free(desktop->start_timer);
    // Requests still queued own their strings and are freed here.
    DesktopStartRequest* request = nullptr;
    while (mirt_message_queue_get(desktop->start_queue, &request, 0) == MirtStatusOk) {
        request_free(request);
    }
    set_current_request(desktop, nullptr);
    mirt_message_queue_free(desktop->start_queue);
    mirt_message_queue_free(desktop->input_queue);
    mirt_semaphore_free(desktop->exit_semaphore);
    mirt_string_free(desktop->error_message);
    mirt_event_loop_free(desktop->event_loop);
    // Pairs with the placement new in desktop_alloc.
    desktop->pin_current_app.~atomic();
    mirt_free(desktop);
}

void desktop_run(Desktop* desktop) {
    // Returns only after desktop_run_stop.
    mirt_event_loop_run(desktop->event_loop);
}

void desktop_run_stop(Desktop* desktop) {
    mirt_event_loop_stop(desktop->event_loop);
}
