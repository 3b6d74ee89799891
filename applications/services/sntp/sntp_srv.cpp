// The network-time service thread: settings requests, the sync timer, Wi-Fi connects and the
// update thread's results.
#include "applications/services/wifi/wifi.h"
#include "mirt/core/check.h"
#include "mirt/core/log.h"
#include "mirt/core/memmgr.h"
#include "mirt/core/record.h"
#include "mirt_hal/rtc.h"
#include "sntp_i.h"

namespace {

constexpr uint32_t kQueueDepth = 4;
constexpr uint32_t kLockDone = 1u << 0;

bool wifi_connected() {
    auto* wifi = static_cast<Wifi*>(mirt_record_open(RECORD_WIFI));
    WifiInfo info;
    const WifiStatus status = wifi_get_info(wifi, &info);
    mirt_record_close(RECORD_WIFI);
    if (status != WifiStatusOk) {
        MIRT_LOG_D(SNTP_TAG, "Failed to get Wifi info: %d", status);
        return false;
    }
    const bool connected = info.state == WifiStateConnected;
    MIRT_LOG_D(SNTP_TAG, connected ? "Wifi is connected" : "Wifi is not connected");
    return connected;
}

void try_update(Sntp* sntp) {
    // is_time_update_ongoing allows one update thread at a time, and on_result clears it. Without
    // Wi-Fi nothing starts, and the periodic timer tries again on its next tick.
    if (sntp->is_time_update_ongoing || !wifi_connected()) return;
    sntp->is_time_update_ongoing = true;
    sntp_update_start(sntp);
}

void on_timer(void* context) {
    try_update(static_cast<Sntp*>(context));
}

void apply_loaded(Sntp* sntp) {
    sntp->timezone_offset = sntp->settings.timezone_offset;
}

void on_result(Sntp* sntp, bool ok) {
    sntp->is_time_update_ongoing = false;
    if (ok) {
        MIRT_LOG_I(SNTP_TAG, "SNTP time update successful");
    } else {
        MIRT_LOG_E(SNTP_TAG, "SNTP time update failed");
    }
    const SntpState next = ok ? SntpStateInSync : SntpStateRetry;
    // The periodic timer is restarted only when the state changes, because its period already fits
    // when the state repeats. With defaults, Boot to Retry after a failure sets 600 s, Retry to
    // Retry keeps it, and Retry to InSync sets 10800 s.
    if (sntp->settings.is_enabled && next != sntp->state) {
        const int32_t seconds =
            ok ? sntp->settings.background_sync_interval : sntp->settings.retry_sync_interval;
        mirt_event_loop_timer_start(sntp->timer, (uint32_t)seconds * 1000);
    }
    sntp->state = next;
}

void on_events(uint32_t events, void* context) {
    auto* sntp = static_cast<Sntp*>(context);
    // Results are handled before a Wi-Fi connect in the same batch, so a finished update clears
    // its flag before try_update checks it.
    if (events & SNTP_EVENT_UPDATE_OK) on_result(sntp, true);
    if (events & SNTP_EVENT_UPDATE_FAILED) on_result(sntp, false);
    // A new connection: the clock may have drifted while the device was away.
    if ((events & SNTP_EVENT_WIFI_CONNECTED) && sntp->settings.is_enabled) try_update(sntp);
}

bool set_settings(Sntp* sntp, const SntpSettings* settings) {
    // The service keeps what the file reloads, not the caller's values, and apply_loaded publishes
    // the timezone to other threads. The state is left as it was, so a later result restarts the
    // timer only if it changes the state.
    const bool saved = sntp_settings_save(settings);
    const bool reloaded = sntp_settings_load(&sntp->settings);
    apply_loaded(sntp);
    if (sntp->settings.is_enabled) {
        try_update(sntp);
        mirt_event_loop_timer_start(sntp->timer,
                                    (uint32_t)sntp->settings.retry_sync_interval * 1000);
    } else {
        mirt_event_loop_timer_stop(sntp->timer);
    }
    return saved && reloaded;
}

void on_message(MirtEventLoopObject*, void* context) {
    auto* sntp = static_cast<Sntp*>(context);
    SntpMessage message;
    // Drains the queue without waiting. Message pointers point into the caller's stack, which
    // stays valid because the caller blocks until kLockDone is set.
    while (mirt_message_queue_get(sntp->message_queue, &message, 0) == MirtStatusOk) {
        switch (message.type) {
            case SntpMessageTypeGetSettings:
                *message.settings = sntp->settings;
                break;
            case SntpMessageTypeSetSettings:
                *message.result = set_settings(sntp, message.settings);
                break;
        }
        mirt_event_flag_set(message.lock, kLockDone);
    }
}

// Wi-Fi thread, state lock held: only note the change and wake the loop.
void on_wifi_state(const void* item, void* context) {
    auto* sntp = static_cast<Sntp*>(context);
    const auto state = static_cast<const WifiInfo*>(item)->state;
    // exchange returns the state seen before, so only a change to connected raises the event;
    // repeated connected notices do not.
    const uint8_t before = sntp->wifi_state.exchange(state);
    if (state == WifiStateConnected && before != WifiStateConnected)
        mirt_event_loop_set_custom_event(sntp->event_loop, SNTP_EVENT_WIFI_CONNECTED);
}

// Blocks until the service thread has handled the message. Called on the service thread itself, it
// would wait forever, because that thread is the one that answers.
void send_message(Sntp* sntp, SntpMessage* message) {
    mirt_check(sntp);
    message->lock = mirt_event_flag_alloc();
    mirt_message_queue_put(sntp->message_queue, message, MirtWaitForever);
    mirt_event_flag_wait(message->lock, kLockDone, MirtFlagWaitAny, MirtWaitForever);
    mirt_event_flag_free(message->lock);
}

}  // namespace

int32_t sntp_srv(void*) {
    // Settings are loaded and the timer started before the record is created. The first timer
    // period is boot_delay (300 s by default); later periods come from on_result or set_settings.
    Sntp* sntp = mirt_new_zeroed<Sntp>();
    sntp->event_loop = mirt_event_loop_alloc();
    sntp->message_queue = mirt_message_queue_alloc(kQueueDepth, sizeof(SntpMessage));
    sntp->timer = mirt_event_loop_timer_alloc(sntp->event_loop, on_timer,
                                              MirtEventLoopTimerTypePeriodic, sntp);
    sntp->update_timeout_ms = SNTP_UPDATE_TIMEOUT_MS;
    sntp_settings_load(&sntp->settings);
    apply_loaded(sntp);
    sntp->state = SntpStateBoot;
    if (sntp->settings.is_enabled)
        mirt_event_loop_timer_start(sntp->timer, (uint32_t)sntp->settings.boot_delay * 1000);
    mirt_event_loop_set_custom_event_callback(sntp->event_loop, on_events, sntp);
    mirt_event_loop_subscribe_message_queue(sntp->event_loop, sntp->message_queue,
                                            MirtEventLoopEventIn, on_message, sntp);
    auto* wifi = static_cast<Wifi*>(mirt_record_open(RECORD_WIFI));
    mirt_state_subscribe(wifi_get_state(wifi), on_wifi_state, sntp);
    mirt_record_create(RECORD_SNTP, sntp);
    MIRT_LOG_I(SNTP_TAG, "Service started");
    mirt_event_loop_run(sntp->event_loop);
    mirt_crash("SntpSrv loop ended");
}

void sntp_get_settings(Sntp* sntp, SntpSettings* settings) {
    mirt_check(settings);
    SntpMessage message = {};
    message.type = SntpMessageTypeGetSettings;
    message.settings = settings;
    send_message(sntp, &message);
}

bool sntp_set_settings(Sntp* sntp, const SntpSettings* settings) {
    mirt_check(settings);
    // The copy gives the message a writable SntpSettings that lives until send_message returns.
    SntpSettings copy = *settings;
    bool result = false;
    SntpMessage message = {};
    message.type = SntpMessageTypeSetSettings;
    message.settings = &copy;
    message.result = &result;
    send_message(sntp, &message);
    return result;
}

int64_t sntp_get_utc_timestamp(Sntp* sntp) {
    mirt_check(sntp);
    // Local seconds minus the zone: local 1,000,014,400 with offset 240 gives 1,000,014,400 -
    // 14,400 = 1,000,000,000.
    return (int64_t)mirt_hal_rtc_get_timestamp() - (int64_t)sntp->timezone_offset.load() * 60;
}

uint64_t sntp_get_utc_timestamp_ms(Sntp* sntp) {
    mirt_check(sntp);
    // The same in milliseconds, where 240 * 60000 = 14,400,000. A negative offset such as -300
    // adds 18,000,000.
    return mirt_hal_rtc_get_timestamp_ms() - (int64_t)sntp->timezone_offset.load() * 60000;
}
