// The supervisor thread: start-up checks, the events of the power service and the co-processor
// link, the battery timers, and OK presses.
#include <cstdio>

#include "applications/services/supervisor/supervisor_i.h"
#include "mirt/core/check.h"
#include "mirt/core/log.h"
#include "mirt/core/memmgr.h"
#include "mirt/core/pubsub.h"
#include "mirt/core/record.h"

namespace {

// Runs the supervisor's single event loop. The power service and the co-processor link call back
// on their own threads and only post a SupervisorEvent into the queue. On this loop's thread,
// handle turns each event into warnings added or removed, timers started or stopped, new label
// text or an OK action. Two event-loop timers call handle directly: a one-shot timer that clears
// the low-battery warning, and a periodic one-second timer that counts down to power-off while the
// battery-critical warning is shown.
constexpr uint32_t kQueueLength = 8;
// The low-battery warning stays up this long, then on_low_timer clears it.
constexpr uint32_t kBatteryLowShowMs = 5000;
constexpr uint32_t kCriticalTickMs = 1000;
// Ticks from the first critical tick to power-off; with one tick per second the countdown shows 29
// down to 0.
constexpr size_t kCriticalSeconds = 30;

// Blocks the calling thread while the queue already holds kQueueLength events, and crashes through
// mirt_check if the put fails. Ownership of message passes with the event to handle, which frees
// it.
void post(Supervisor* supervisor, SupervisorEventType type, MirtString* message) {
    SupervisorEvent event = {type, message};
    mirt_check(mirt_message_queue_put(supervisor->message_queue, &event, MirtWaitForever) ==
               MirtStatusOk);
}

// In the power service's thread.
void on_power_event(const void* message, void* context) {
    // Maps each battery event one-to-one onto a supervisor event; every other power event type is
    // dropped here.
    Supervisor* supervisor = static_cast<Supervisor*>(context);
    switch (static_cast<const PowerEvent*>(message)->type) {
        case PowerEventBatteryLowStart:
            post(supervisor, SupervisorEventTypeBatteryLowStart, nullptr);
            break;
        case PowerEventBatteryLowStop:
            post(supervisor, SupervisorEventTypeBatteryLowStop, nullptr);
            break;
        case PowerEventBatteryCriticalStart:
            post(supervisor, SupervisorEventTypeBatteryCriticalStart, nullptr);
            break;
        case PowerEventBatteryCriticalStop:
            post(supervisor, SupervisorEventTypeBatteryCriticalStop, nullptr);
            break;
        case PowerEventBatteryNotPresent:
            post(supervisor, SupervisorEventTypeBatteryNotPresent, nullptr);
            break;
        case PowerEventBatteryPresent:
            post(supervisor, SupervisorEventTypeBatteryPresent, nullptr);
            break;
        default:
            break;
    }
}

// In the link's thread.
void on_intercom_event(const void* message, void* context) {
    const IntercomEvent* event = static_cast<const IntercomEvent*>(message);
    // Only errors are forwarded. A null text becomes an empty string, so the new MirtString is
    // always made; it is freed at the end of handle.
    if (event->type != IntercomEventTypeError) return;
    post(static_cast<Supervisor*>(context), SupervisorEventTypeIntercomError,
         mirt_string_alloc_set_str(event->message ? event->message : ""));
}

void tick_to_die(Supervisor* supervisor) {
    // Counts only while the critical warning is the one shown. While the lower-numbered
    // BatteryNotReady is also active, ticks pass without advancing the counter or powering off.
    if (supervisor_warning_current(supervisor) != SupervisorWarningTypeBatteryCritical) return;
    const size_t n = supervisor->battery_critical_counter;
    // Reached only when an earlier power_off failed and the periodic timer kept ticking, so each
    // later tick tries again.
    if (n >= kCriticalSeconds) {
        if (!power_off(supervisor->power)) MIRT_LOG_E(SUPERVISOR_TAG, "Power off failed");
        return;
    }
    // The tick with n = 0 stores 1 and shows 29 sec. The tick with n = 29 stores 30, shows 0 sec
    // and powers off below.
    supervisor->battery_critical_counter = n + 1;
    char front[64];
    char back[96];
    // snprintf cuts text longer than the buffer instead of writing past it.
    snprintf(front, sizeof(front), "Connect charger\nPower off in %zu sec.",
             kCriticalSeconds - 1 - n);
    snprintf(back, sizeof(back), "Battery critical\nPlease connect charger\nPower off in %zu sec.",
             kCriticalSeconds - 1 - n);
    supervisor_gui_set_texts(supervisor, front, back);
    if (supervisor->battery_critical_counter == kCriticalSeconds) {
        MIRT_LOG_I(SUPERVISOR_TAG, "Battery critical timeout reached");
        if (!power_off(supervisor->power)) MIRT_LOG_E(SUPERVISOR_TAG, "Power off failed");
    }
}

void intercom_error(Supervisor* supervisor, MirtString* message) {
    MIRT_LOG_E(SUPERVISOR_TAG, "Intercom error received: %s", mirt_string_get_cstr(message));
    supervisor_warning_add(supervisor, SupervisorWarningTypeIntercomError);
    // The quoted message is written only when this error is the warning shown. Any later add or
    // remove refreshes the labels back to the warning's own texts.
    if (supervisor_warning_current(supervisor) == SupervisorWarningTypeIntercomError) {
        MirtString* back = mirt_string_alloc_printf(
            "Intercom error\nPlease update firmware\n\"%s\"", mirt_string_get_cstr(message));
        // A null front leaves the front label's text unchanged.
        supervisor_gui_set_texts(supervisor, nullptr, mirt_string_get_cstr(back));
        mirt_string_free(back);
    }
}

void handle(Supervisor* supervisor, SupervisorEvent* event) {
    switch (event->type) {
        case SupervisorEventTypeBatteryCriticalStart:
            MIRT_LOG_I(SUPERVISOR_TAG, "Battery critical warning received");
            // The counter is reset after the timer starts. Timer callbacks run on this same loop
            // thread, so no tick can come in between.
            supervisor_warning_add(supervisor, SupervisorWarningTypeBatteryCritical);
            mirt_event_loop_timer_start(supervisor->battery_critical_timer, kCriticalTickMs);
            supervisor->battery_critical_counter = 0;
            break;
        case SupervisorEventTypeBatteryCriticalStop:
            MIRT_LOG_I(SUPERVISOR_TAG, "Clearing battery critical warning");
            mirt_event_loop_timer_stop(supervisor->battery_critical_timer);
            supervisor_warning_remove(supervisor, SupervisorWarningTypeBatteryCritical);
            break;
        case SupervisorEventTypeBatteryLowStart:
            MIRT_LOG_I(SUPERVISOR_TAG, "Battery low warning received");
            supervisor_warning_add(supervisor, SupervisorWarningTypeBatteryLow);
            // One-shot: after 5 s, on_low_timer feeds a LowStop through handle, so the warning
            // goes away even if the power service never ends the low state.
            mirt_event_loop_timer_start(supervisor->battery_low_timer, kBatteryLowShowMs);
            break;
        case SupervisorEventTypeBatteryLowStop:
            MIRT_LOG_I(SUPERVISOR_TAG, "Clearing battery low warning");
            mirt_event_loop_timer_stop(supervisor->battery_low_timer);
            supervisor_warning_remove(supervisor, SupervisorWarningTypeBatteryLow);
            break;
        case SupervisorEventTypeBatteryNotPresent:
            MIRT_LOG_I(SUPERVISOR_TAG, "Battery not present warning received");
            // Sets the same bit as the start-up readiness check in supervisor_start.
            supervisor_warning_add(supervisor, SupervisorWarningTypeBatteryNotReady);
            break;
        case SupervisorEventTypeBatteryPresent:
            MIRT_LOG_I(SUPERVISOR_TAG, "Battery present event received");
            supervisor_warning_remove(supervisor, SupervisorWarningTypeBatteryNotReady);
            break;
        case SupervisorEventTypeTickToDie:
            tick_to_die(supervisor);
            break;
        case SupervisorEventTypeIntercomError:
            intercom_error(supervisor, event->message);
            break;
        case SupervisorEventTypeOKPressed:
            MIRT_LOG_I(SUPERVISOR_TAG, "OK pressed event received");
            // Runs the action of the warning shown when the event is handled, which may differ
            // from the one shown at the press. SupervisorOkActionNone matches no action and does
            // nothing.
            supervisor_run_ok_action(supervisor, supervisor->gui.ok_callback);
            break;
    }
    // Runs for every event type; only IntercomError events carry a message.
    if (event->message) mirt_string_free(event->message);
}

void on_queue(MirtEventLoopObject*, void* context) {
    Supervisor* supervisor = static_cast<Supervisor*>(context);
    SupervisorEvent event;
    // Non-blocking read of one event per wake-up; an empty queue just returns.
    if (mirt_message_queue_get(supervisor->message_queue, &event, 0) != MirtStatusOk) return;
    handle(supervisor, &event);
}

void on_low_timer(void* context) {
    // Timer callbacks call handle directly on the loop thread, bypassing the queue.
    SupervisorEvent event = {SupervisorEventTypeBatteryLowStop, nullptr};
    handle(static_cast<Supervisor*>(context), &event);
}

void on_critical_timer(void* context) {
    SupervisorEvent event = {SupervisorEventTypeTickToDie, nullptr};
    handle(static_cast<Supervisor*>(context), &event);
}

void check_partitions(Supervisor* supervisor) {
    // A volume counts as present only when its status is FSE_OK. At most one storage warning is
    // added, and both missing gives NoPartitions.
    const bool bkp_ok = storage_sd_status(supervisor->storage, STORAGE_BKP_PATH_PREFIX) == FSE_OK;
    const bool ext_ok = storage_sd_status(supervisor->storage, STORAGE_EXT_PATH_PREFIX) == FSE_OK;
    if (!bkp_ok && !ext_ok) {
        MIRT_LOG_E(SUPERVISOR_TAG, "No partitions found");
        supervisor_warning_add(supervisor, SupervisorWarningTypeStorageNoPartitions);
    } else if (!bkp_ok) {
        MIRT_LOG_E(SUPERVISOR_TAG, "Backup partition not found");
        supervisor_warning_add(supervisor, SupervisorWarningTypeStorageNoBackup);
    } else if (!ext_ok) {
        MIRT_LOG_E(SUPERVISOR_TAG, "External partition not found");
        supervisor_warning_add(supervisor, SupervisorWarningTypeStorageNoExternal);
    } else {
        MIRT_LOG_I(SUPERVISOR_TAG, "All partitions are OK");
    }
}

}  // namespace

int32_t supervisor_start(void*) {
    Supervisor* supervisor = mirt_new_zeroed<Supervisor>();
    supervisor->event_loop = mirt_event_loop_alloc();
    // Made before gui_init registers on_input and before the pub-sub subscriptions, because all of
    // those callbacks post into this queue.
    supervisor->message_queue = mirt_message_queue_alloc(kQueueLength, sizeof(SupervisorEvent));
    supervisor->battery_low_timer = mirt_event_loop_timer_alloc(
        supervisor->event_loop, on_low_timer, MirtEventLoopTimerTypeOnce, supervisor);
    supervisor->battery_critical_timer = mirt_event_loop_timer_alloc(
        supervisor->event_loop, on_critical_timer, MirtEventLoopTimerTypePeriodic, supervisor);
    mirt_event_loop_subscribe_message_queue(supervisor->event_loop, supervisor->message_queue,
                                            MirtEventLoopEventIn, on_queue, supervisor);
    supervisor->power = static_cast<Power*>(mirt_record_open(RECORD_POWER));
    supervisor_gui_init(supervisor);
    supervisor->storage = static_cast<Storage*>(mirt_record_open(RECORD_STORAGE));
    supervisor->intercom = static_cast<Intercom*>(mirt_record_open(INTERCOM_RECORD));
    mirt_pubsub_subscribe(power_get_pubsub(supervisor->power), on_power_event, supervisor);
    mirt_pubsub_subscribe(intercom_get_pubsub(supervisor->intercom), on_intercom_event, supervisor);

    // Checked after subscribing, so later changes also arrive as events; both paths set the same
    // warning bit.
    if (!power_is_battery_ready(supervisor->power)) {
        supervisor_warning_add(supervisor, SupervisorWarningTypeBatteryNotReady);
    }
    check_partitions(supervisor);
    // Runs this thread's loop; a return from it is treated as fatal.
    mirt_event_loop_run(supervisor->event_loop);
    mirt_crash("Service threads MUST NOT return");
}
