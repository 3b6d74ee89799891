// The status bar thread: publishers' callbacks only raise loop events or queue a Wi-Fi event;
// the loop reads the current values and changes the widgets under the GUI lock.
#include "mirt/core/check.h"
#include "mirt/core/log.h"
#include "mirt/core/memmgr.h"
#include "mirt/core/pubsub.h"
#include "mirt/core/record.h"
#include "status_bar.h"
#include "status_bar_i.h"

namespace {

constexpr const char* kTag = "StatusBarSrv";
// Up to 16 Wi-Fi events can wait. When the queue is full, on_wifi_state blocks the Wi-Fi thread.
constexpr uint32_t kQueueLength = 16;

uint8_t charge_of(const PowerInfo& info) {
    // A full battery shows 100 whatever charge value is reported.
    return info.is_full_charged ? 100 : info.charge;
}

// Power service thread.
void on_power_event(const void* message, void* context) {
    auto* bar = static_cast<StatusBar*>(context);
    // Only raises a loop bit. Reading the new value is left to on_custom_event, and other power
    // event types are ignored.
    switch (static_cast<const PowerEvent*>(message)->type) {
        case PowerEventChargingStateUpdate:
            mirt_event_loop_set_custom_event(bar->event_loop, StatusBarLoopEventCharging);
            break;
        case PowerEventChargeAmountUpdate:
            mirt_event_loop_set_custom_event(bar->event_loop, StatusBarLoopEventCharge);
            break;
        case PowerEventUsbConnectionStateUpdate:
            mirt_event_loop_set_custom_event(bar->event_loop, StatusBarLoopEventUsb);
            break;
        default:
            break;
    }
}

// Audio service thread.
void on_audio_event(const void* message, void* context) {
    auto* bar = static_cast<StatusBar*>(context);
    if (static_cast<const AudioEvent*>(message)->type == AudioEventVolumeUpdate) {
        mirt_event_loop_set_custom_event(bar->event_loop, StatusBarLoopEventVolume);
    }
}

// The changing thread, with the Wi-Fi state's lock held.
void on_wifi_state(const void* item, void* context) {
    auto* bar = static_cast<StatusBar*>(context);
    StatusBarEvent event = {};
    event.type = StatusBarEventTypeWifi;
    event.wifi.state = static_cast<const WifiInfo*>(item)->state;
    // Waits for room without limit, while the Wi-Fi state's lock is held. Any status other than Ok
    // fails the check.
    mirt_check(mirt_message_queue_put(bar->event_queue, &event, MirtWaitForever) == MirtStatusOk);
}

// `events` can hold several bits at once, and each set bit is handled in this one pass.
void on_custom_event(uint32_t events, void* context) {
    auto* bar = static_cast<StatusBar*>(context);
    // Read the services before taking the GUI lock: their calls may wait for their threads.
    PowerInfo info = {};
    // The power info is read once and serves both the charging bit and the charge bit.
    if (events & (StatusBarLoopEventCharging | StatusBarLoopEventCharge)) {
        power_get_info(bar->power, &info);
    }
    // The && means the power service is asked only when the USB bit is set.
    const bool usb = (events & StatusBarLoopEventUsb) && power_is_usb_connected(bar->power);
    // The 0 fallback is never shown, because the volume widget is updated only when its bit is
    // set.
    const float volume = (events & StatusBarLoopEventVolume) ? audio_get_volume(bar->audio) : 0;

    gui_lock(bar->gui);
    if (events & StatusBarLoopEventCharging) {
        status_bar_battery_set_charging(&bar->battery_status_indicator, info.is_charging);
    }
    if (events & StatusBarLoopEventCharge) {
        status_bar_battery_set_charge(&bar->battery_status_indicator, charge_of(info));
    }
    if (events & StatusBarLoopEventVolume) status_bar_show_volume(bar, volume);
    if (events & StatusBarLoopEventUsb) status_bar_show_usb(bar, usb);
    gui_unlock(bar->gui);
}

void on_queue(MirtEventLoopObject*, void* context) {
    auto* bar = static_cast<StatusBar*>(context);
    StatusBarEvent event;
    // Takes at most one event per call, without waiting, and returns if the queue is already
    // empty.
    if (mirt_message_queue_get(bar->event_queue, &event, 0) != MirtStatusOk) return;
    switch (event.type) {
        case StatusBarEventTypeWifi:
            gui_lock(bar->gui);
            status_bar_show_wifi(bar, event.wifi.state);
            gui_unlock(bar->gui);
            break;
    }
}

// The order matters. Service values are read before the GUI lock. The Wi-Fi subscription queues
// the current state. The widgets are built with the first values. The loop callbacks are
// registered, and the record is created last.
StatusBar* status_bar_alloc() {
    auto* bar = mirt_new_zeroed<StatusBar>();
    bar->event_loop = mirt_event_loop_alloc();
    bar->event_queue = mirt_message_queue_alloc(kQueueLength, sizeof(StatusBarEvent));
    bar->gui = static_cast<Gui*>(mirt_record_open(GUI_RECORD));
    bar->power = static_cast<Power*>(mirt_record_open(RECORD_POWER));
    bar->audio = static_cast<Audio*>(mirt_record_open(RECORD_AUDIO));

    PowerInfo info = {};
    power_get_info(bar->power, &info);
    const bool usb = power_is_usb_connected(bar->power);
    const float volume = audio_get_volume(bar->audio);

    // Its first call (the current state) lands in the queue and is shown once the loop runs.
    bar->wifi = static_cast<Wifi*>(mirt_record_open(RECORD_WIFI));
    bar->wifi_sub = mirt_state_subscribe(wifi_get_state(bar->wifi), on_wifi_state, bar);

    // Built with the values just read, so the bar is correct before any event arrives.
    gui_lock(bar->gui);
    GuiLayer* system = gui_get_layer(bar->gui, GuiLayerIdSystem);
    status_bar_build(bar, gui_layer_get_root_widget(system, GuiDisplayIdBack), usb, volume);
    status_bar_battery_set_charging(&bar->battery_status_indicator, info.is_charging);
    status_bar_battery_set_charge(&bar->battery_status_indicator, charge_of(info));
    gui_unlock(bar->gui);

    mirt_event_loop_subscribe_message_queue(bar->event_loop, bar->event_queue, MirtEventLoopEventIn,
                                            on_queue, bar);
    mirt_event_loop_set_custom_event_callback(bar->event_loop, on_custom_event, bar);
    // Registered only after the widgets exist, because every event these callbacks raise ends in a
    // widget update.
    mirt_pubsub_subscribe(power_get_pubsub(bar->power), on_power_event, bar);
    mirt_pubsub_subscribe(audio_get_pubsub(bar->audio), on_audio_event, bar);
    mirt_record_create(RECORD_STATUS_BAR, bar);
    return bar;
}

}  // namespace

int32_t status_bar_srv(void*) {
    StatusBar* bar = status_bar_alloc();
    MIRT_LOG_I(kTag, "Started");
    // The loop is not meant to return. If it does, the service crashes rather than leaving the bar
    // without updates.
    mirt_event_loop_run(bar->event_loop);
    mirt_crash("StatusBarSrv loop ended");
}
