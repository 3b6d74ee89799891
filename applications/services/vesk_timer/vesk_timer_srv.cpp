// The timer service thread: the event loop with the request queue, the poll and the debounce
// timer, and the port through which the state machine reads UTC and publishes.
#include "mirt/core/check.h"
#include "mirt/core/log.h"
#include "mirt/core/memmgr.h"
#include "mirt/core/pubsub.h"
#include "mirt/core/record.h"
#include "vesk_timer_i.h"
#include "vesk_timer_settings.h"

namespace {

// Each port function receives the VeskTimer that vesk_timer_alloc passes as context to
// vesk_timer_machine_init.
uint64_t port_now_ms(void* context) {
    return sntp_get_utc_timestamp_ms(static_cast<VeskTimer*>(context)->sntp);
}

void port_poll_start(void* context) {
    mirt_event_loop_timer_start(static_cast<VeskTimer*>(context)->poll_timer, VESK_TIMER_POLL_MS);
}

void port_poll_stop(void* context) {
    mirt_event_loop_timer_stop(static_cast<VeskTimer*>(context)->poll_timer);
}

void port_debounce_start(void* context) {
    mirt_event_loop_timer_start(static_cast<VeskTimer*>(context)->debounce_timer,
                                VESK_TIMER_DEBOUNCE_MS);
}

void port_publish(const VeskTimerEvent* event, void* context) {
    VeskTimer* timer = static_cast<VeskTimer*>(context);
    // An applied snapshot brings the Vesk app up before its first event, so the app sees them.
    if (timer->app_bring_up_pending) {
        // The flag is lowered before the app is started, so one applied snapshot starts the app at
        // most once.
        timer->app_bring_up_pending = false;
        vesk_timer_start_app();
    }
    // The cast only drops const to match the pubsub call's pointer type.
    mirt_pubsub_publish(timer->event_pubsub, const_cast<VeskTimerEvent*>(event));
}

const VeskTimerPort kPort = {port_now_ms, port_poll_start, port_poll_stop, port_debounce_start,
                             port_publish};

// The poll reads UTC itself and hands it to the machine instead of going through port_now_ms.
void vesk_timer_poll_timer_callback(void* context) {
    auto* timer = static_cast<VeskTimer*>(context);
    vesk_timer_update(&timer->machine, sntp_get_utc_timestamp_ms(timer->sntp));
}

void vesk_timer_debounce_timer_callback(void* context) {
    vesk_timer_notify_user_interacted(&static_cast<VeskTimer*>(context)->machine);
}

VeskTimer* vesk_timer_alloc() {
    // The zeroed allocation starts app_bring_up_pending as false and every handle as null until it
    // is set below.
    auto* timer = mirt_new_zeroed<VeskTimer>();
    timer->event_loop = mirt_event_loop_alloc();
    timer->poll_timer = mirt_event_loop_timer_alloc(
        timer->event_loop, vesk_timer_poll_timer_callback, MirtEventLoopTimerTypePeriodic, timer);
    timer->debounce_timer = mirt_event_loop_timer_alloc(
        timer->event_loop, vesk_timer_debounce_timer_callback, MirtEventLoopTimerTypeOnce, timer);
    // A single slot means requests are handled one at a time, and each sender stays blocked until
    // its own request is done.
    timer->message_queue = mirt_message_queue_alloc(1, sizeof(VeskTimerMessage));
    timer->event_pubsub = mirt_pubsub_alloc();
    timer->sntp = static_cast<Sntp*>(mirt_record_open(RECORD_SNTP));
    mirt_event_loop_subscribe_message_queue(timer->event_loop, timer->message_queue,
                                            MirtEventLoopEventIn, vesk_timer_message_queue_callback,
                                            timer);
    VeskTimerSettings settings;
    // A missing or unreadable file is replaced by the defaults, which are also written back so the
    // next start finds a file. The result of that write is not checked here.
    if (!vesk_timer_settings_load(&settings)) {
        MIRT_LOG_W(VESK_TIMER_TAG, "Loading default settings");
        settings.timer_config = vesk_timer_config_default;
        vesk_timer_settings_save(&settings);
    }
    // The machine receives the port only after the timers, queue and SNTP record that the port
    // reaches have been created.
    vesk_timer_machine_init(&timer->machine, &kPort, timer, &settings.timer_config);
    return timer;
}

}  // namespace

int32_t vesk_timer_srv(void*) {
    VeskTimer* timer = vesk_timer_alloc();
    // The record is published before the loop runs, so a request sent meanwhile waits in the queue
    // until the loop starts.
    mirt_record_create(RECORD_VESK_TIMER, timer);
    mirt_event_loop_run(timer->event_loop);
    // The loop is not expected to return; reaching this line crashes the service.
    mirt_crash("VeskTimer loop ended");
}
