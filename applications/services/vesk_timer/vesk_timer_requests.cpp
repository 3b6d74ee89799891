// The timer's requests: the public operations send one message each and wait; the service
// thread dispatches it to its handler and releases the caller.
#include "mirt/core/check.h"
#include "mirt/core/log.h"
#include "vesk_timer_i.h"
#include "vesk_timer_settings.h"

namespace {

// Every handler runs on the service thread while its caller is still blocked, so pointers in the
// data may point into the caller's stack.
typedef void (*VeskTimerMessageHandler)(VeskTimer* timer, VeskTimerMessageData data);

void handle_start(VeskTimer* timer, VeskTimerMessageData) {
    vesk_timer_machine_start(&timer->machine);
}

void handle_stop(VeskTimer* timer, VeskTimerMessageData) {
    vesk_timer_machine_stop(&timer->machine);
}

void handle_get_config(VeskTimer* timer, VeskTimerMessageData data) {
    *data.config = timer->machine.config;
}

// The machine replaces out-of-range values before the configuration is copied back for the file,
// so the stored file holds the sanitized values. A failed save is only logged, and the new
// configuration stays in the machine.
void handle_set_config(VeskTimer* timer, VeskTimerMessageData data) {
    vesk_timer_machine_set_config(&timer->machine, data.config_c);
    VeskTimerSettings settings = {timer->machine.config};
    if (!vesk_timer_settings_save(&settings)) MIRT_LOG_E(VESK_TIMER_TAG, "Failed to save settings");
}

void handle_get_state(VeskTimer* timer, VeskTimerMessageData data) {
    *data.state = timer->machine.state;
}

void handle_get_time(VeskTimer* timer, VeskTimerMessageData data) {
    *data.time = timer->machine.time;
}

void handle_get_cycles(VeskTimer* timer, VeskTimerMessageData data) {
    vesk_timer_machine_get_cycles(&timer->machine, data.cycles);
}

void handle_add_time(VeskTimer* timer, VeskTimerMessageData data) {
    vesk_timer_machine_add_time(&timer->machine, data.add_time_mn);
}

void handle_toggle(VeskTimer* timer, VeskTimerMessageData) {
    vesk_timer_machine_toggle(&timer->machine);
}

void handle_skip(VeskTimer* timer, VeskTimerMessageData) {
    vesk_timer_machine_skip(&timer->machine);
}

void handle_get_snapshot(VeskTimer* timer, VeskTimerMessageData data) {
    vesk_timer_make_snapshot(&timer->machine, data.snapshot);
}

void handle_set_snapshot(VeskTimer* timer, VeskTimerMessageData data) {
    // The timer follows the snapshot: a running one brings the Vesk app to the front (from the
    // first event it publishes), a stopped one asks the app to leave.
    timer->app_bring_up_pending = true;
    // The flag is raised before applying so that port_publish starts the app on the first event
    // this apply publishes. Lowering it afterwards keeps later events, and an apply that published
    // nothing, from starting the app.
    const bool applied = vesk_timer_apply_snapshot(&timer->machine, data.snapshot_c);
    timer->app_bring_up_pending = false;
    // Only an accepted NotStarted snapshot closes the app; an ignored snapshot changes nothing.
    if (applied && data.snapshot_c->type == VeskTimerSnapshotTypeNotStarted) {
        vesk_timer_exit_app();
    }
}

// Indexed by message type, so the entries must follow the order of the message type values, with
// exactly VeskTimerMessageTypeMax of them.
const VeskTimerMessageHandler vesk_timer_message_handlers[VeskTimerMessageTypeMax] = {
    handle_start,     handle_stop,     handle_get_config,   handle_set_config,
    handle_get_state, handle_get_time, handle_get_cycles,   handle_add_time,
    handle_toggle,    handle_skip,     handle_get_snapshot, handle_set_snapshot,
};

// The lock is created locked, and the queue callback releases it only after the handler has run.
// So the caller blocks until its request is done, and any pointer it passed stays valid
// throughout. The queue holds one message, so a second caller waits in the put until the first
// message is taken.
void vesk_timer_send_message(VeskTimer* timer, VeskTimerMessageType type,
                             VeskTimerMessageData data) {
    mirt_check(timer);
    VeskTimerMessage message = {type, data, mirt_api_lock_alloc_locked()};
    mirt_check(mirt_message_queue_put(timer->message_queue, &message, MirtWaitForever) ==
               MirtStatusOk);
    mirt_api_lock_wait_unlock_and_free(message.lock);
}

void send(VeskTimer* timer, VeskTimerMessageType type) {
    vesk_timer_send_message(timer, type, VeskTimerMessageData{});
}

// A request whose data is one pointer into the caller's memory (null is a fatal check).
template <typename P>
void send_with(VeskTimer* timer, VeskTimerMessageType type, P VeskTimerMessageData::*member,
               P pointer) {
    mirt_check(pointer);
    VeskTimerMessageData data{};
    data.*member = pointer;
    vesk_timer_send_message(timer, type, data);
}

}  // namespace

// Drains every waiting message in one call without blocking (timeout 0) and releases each sender
// after its handler returns. An out-of-range type is a fatal check, not an out-of-bounds call.
void vesk_timer_message_queue_callback(MirtEventLoopObject* object, void* context) {
    auto* timer = static_cast<VeskTimer*>(context);
    mirt_check(object == (MirtEventLoopObject*)timer->message_queue);
    VeskTimerMessage message;
    while (mirt_message_queue_get(timer->message_queue, &message, 0) == MirtStatusOk) {
        mirt_check(message.type < VeskTimerMessageTypeMax);
        vesk_timer_message_handlers[message.type](timer, message.data);
        mirt_api_lock_unlock(message.lock);
    }
}

void vesk_timer_start(VeskTimer* timer) {
    send(timer, VeskTimerMessageTypeStart);
}

void vesk_timer_stop(VeskTimer* timer) {
    send(timer, VeskTimerMessageTypeStop);
}

void vesk_timer_toggle(VeskTimer* timer) {
    send(timer, VeskTimerMessageTypeToggle);
}

void vesk_timer_skip(VeskTimer* timer) {
    send(timer, VeskTimerMessageTypeSkip);
}

// The minute count travels by value, so this request needs no pointer check.
void vesk_timer_add_time(VeskTimer* timer, int32_t time_mn) {
    VeskTimerMessageData data{};
    data.add_time_mn = time_mn;
    vesk_timer_send_message(timer, VeskTimerMessageTypeAddTime, data);
}

// The initial Idle is only a placeholder; the handler always overwrites it before the send
// returns.
VeskTimerState vesk_timer_get_state(VeskTimer* timer) {
    VeskTimerState state = VeskTimerStateIdle;
    send_with(timer, VeskTimerMessageTypeGetState, &VeskTimerMessageData::state, &state);
    return state;
}

void vesk_timer_get_time(VeskTimer* timer, VeskTimerTime* time) {
    send_with(timer, VeskTimerMessageTypeGetTime, &VeskTimerMessageData::time, time);
}

void vesk_timer_get_cycles(VeskTimer* timer, VeskTimerCycles* cycles) {
    send_with(timer, VeskTimerMessageTypeGetCycles, &VeskTimerMessageData::cycles, cycles);
}

void vesk_timer_get_config(VeskTimer* timer, VeskTimerConfig* config) {
    send_with(timer, VeskTimerMessageTypeGetConfig, &VeskTimerMessageData::config, config);
}

void vesk_timer_set_config(VeskTimer* timer, const VeskTimerConfig* config) {
    send_with(timer, VeskTimerMessageTypeSetConfig, &VeskTimerMessageData::config_c, config);
}

void vesk_timer_get_snapshot(VeskTimer* timer, VeskTimerSnapshot* snapshot) {
    send_with(timer, VeskTimerMessageTypeGetSnapshot, &VeskTimerMessageData::snapshot, snapshot);
}

void vesk_timer_set_snapshot(VeskTimer* timer, const VeskTimerSnapshot* snapshot) {
    send_with(timer, VeskTimerMessageTypeSetSnapshot, &VeskTimerMessageData::snapshot_c, snapshot);
}

// Subscribers receive every event the machine publishes through the port, delivered from the
// service thread.
MirtPubSub* vesk_timer_get_pubsub(VeskTimer* timer) {
    mirt_check(timer);
    return timer->event_pubsub;
}
