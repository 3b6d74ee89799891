// The front display service thread. Frames arrive through the message queue (the GUI waits
// until its frame is copied); brightness requests, transfer completions and power-line edges
// arrive as custom event bits, so that interrupt handlers and outside callers never wait on, or
// overflow, a queue.
#include <atomic>
#include <cstring>

#include "applications/services/power/power.h"
#include "display_common.h"
#include "front_display.h"
#include "front_display_cli.h"
#include "front_display_driver.h"
#include "front_display_flow.h"
#include "led_driver.h"
#include "mirt/core/api_lock.h"
#include "mirt/core/check.h"
#include "mirt/core/event_loop.h"
#include "mirt/core/kernel.h"
#include "mirt/core/log.h"
#include "mirt/core/memmgr.h"
#include "mirt/core/message_queue.h"
#include "mirt/core/record.h"
#include "mirt_hal/display_power.h"

namespace {

constexpr const char* TAG = "FrontDisplaySrv";
constexpr uint32_t QUEUE_SIZE = 8;
constexpr uint32_t POWER_SETTLE_MS = 50;

enum : uint32_t {
    EventDrawEnd = 1u << 0,
    EventPower = 1u << 1,
    EventBrightness = 1u << 2,
    EventLightSensor = 1u << 3,
};

typedef enum : uint8_t {
    FrontDisplayMessageTypeDraw = 0,
} FrontDisplayMessageType;

struct FrontDisplayMessage {
    MirtApiLock api_lock;
    FrontDisplayMessageType type;
    const uint8_t* frame_buffer;
};

}  // namespace

struct FrontDisplaySrv {
    uint32_t sensor_level;
    std::atomic<int> brightness_override;
    MirtEventLoop* event_loop;
    MirtMessageQueue* message_queue;
    FrontDisplayFlow flow;
    bool start_failed;  // the last start found no working link; wait for the line to fall
    std::atomic<uint32_t> done_tag;             // written by the completion interrupt
    std::atomic<uint8_t> requested_brightness;  // the latest request from outside
    std::atomic<uint32_t> reported_level;       // the light sensor's latest level
    uint8_t last_frame[FRONT_DISPLAY_FRAME_SIZE];
};

namespace {

uint8_t current_brightness(FrontDisplaySrv* srv) {
    return front_display_get_brightness(srv->brightness_override.load(), srv->sensor_level);
}

// Interrupt context.
void on_transfer_done(void* context, uint32_t tag) {
    auto* srv = static_cast<FrontDisplaySrv*>(context);
    srv->done_tag.store(tag);
    mirt_event_loop_set_custom_event(srv->event_loop, EventDrawEnd);
}

// Interrupt context: the supply's power-good line moved.
void on_power_line(void* context) {
    auto* srv = static_cast<FrontDisplaySrv*>(context);
    mirt_event_loop_set_custom_event(srv->event_loop, EventPower);
}

void display_start(FrontDisplaySrv* srv) {
    front_display_scan_init();
    front_display_driver_init(current_brightness(srv));
    front_display_driver_set_update_callback(on_transfer_done, srv);
    srv->start_failed = !front_display_driver_start();
    if (srv->start_failed) {
        MIRT_LOG_E(TAG, "LED drivers did not start");
    } else {
        front_display_flow_started(&srv->flow);
    }
}

void display_stop(FrontDisplaySrv* srv) {
    front_display_scan_deinit();
    front_display_driver_deinit();
    front_display_flow_stopped(&srv->flow);
}

void power_line_reset() {
    mirt_hal_display_power_pin_interrupt_disable();
    mirt_hal_display_power_disable();
    mirt_delay_ms(POWER_SETTLE_MS);
    mirt_hal_display_power_enable();
    mirt_delay_ms(POWER_SETTLE_MS);
    mirt_hal_display_power_pin_interrupt_enable();
}

// Follows the line's level, not its edges: edges that come while the line's interrupt is off
// (during the supply reset) or while the display starts are not lost, because the level is read
// again afterwards and a mismatch is handled on the next pass of the loop.
void on_power(FrontDisplaySrv* srv) {
    if (mirt_hal_display_power_pin_read()) {
        if (!srv->flow.enabled) {
            MIRT_LOG_I(TAG, "Display power on");
            power_line_reset();
            if (mirt_hal_display_power_pin_read()) display_start(srv);
        }
    } else if (srv->flow.enabled) {
        MIRT_LOG_W(TAG, "Display power lost");
        display_stop(srv);
    }
    const bool good = mirt_hal_display_power_pin_read();
    if (!good) srv->start_failed = false;  // a new rise deserves a new try
    if (good != srv->flow.enabled && !srv->start_failed) {
        mirt_event_loop_set_custom_event(srv->event_loop, EventPower);
    }
}

void on_brightness(FrontDisplaySrv* srv) {
    const uint8_t value = srv->requested_brightness.load();
    if (value == srv->brightness_override.load()) return;
    srv->brightness_override.store(value);
    if (!display_brightness_save(value)) MIRT_LOG_E(TAG, "Brightness not saved");
    front_display_driver_set_brightness(current_brightness(srv));
    front_display_flow_changed(&srv->flow);
}

// The light sensor's thread: only the latest level is kept; the service applies it.
void on_light_sensor_event(const void* message, void* context) {
    auto* srv = static_cast<FrontDisplaySrv*>(context);
    uint32_t level = 0;
    if (!display_light_event_level(message, &level)) return;
    srv->reported_level.store(level);
    mirt_event_loop_set_custom_event(srv->event_loop, EventLightSensor);
}

void on_light_level(FrontDisplaySrv* srv) {
    const uint32_t level = srv->reported_level.load();
    if (level == srv->sensor_level) return;
    const uint8_t before = current_brightness(srv);
    srv->sensor_level = level;
    if (current_brightness(srv) == before) return;
    front_display_driver_set_brightness(current_brightness(srv));
    front_display_flow_changed(&srv->flow);
}

void send_if_due(FrontDisplaySrv* srv) {
    const uint32_t tag = front_display_flow_next(&srv->flow);
    if (tag != 0) front_display_driver_send_frame(srv->last_frame, tag);
}

void on_events(uint32_t events, void* context) {
    auto* srv = static_cast<FrontDisplaySrv*>(context);
    if (events & EventPower) on_power(srv);
    if (events & EventDrawEnd) front_display_flow_done(&srv->flow, srv->done_tag.load());
    if (events & EventBrightness) on_brightness(srv);
    if (events & EventLightSensor) on_light_level(srv);
    send_if_due(srv);
}

void on_message(MirtEventLoopObject*, void* context) {
    auto* srv = static_cast<FrontDisplaySrv*>(context);
    FrontDisplayMessage message;
    mirt_check(mirt_message_queue_get(srv->message_queue, &message, 0) == MirtStatusOk);
    if (message.type == FrontDisplayMessageTypeDraw) {
        memcpy(srv->last_frame, message.frame_buffer, FRONT_DISPLAY_FRAME_SIZE);
        front_display_flow_changed(&srv->flow);
    }
    if (message.api_lock) mirt_api_lock_unlock(message.api_lock);
    send_if_due(srv);
}

}  // namespace

int32_t front_display_srv(void*) {
    auto* srv = mirt_new_zeroed<FrontDisplaySrv>();
    srv->brightness_override.store(display_brightness_load());
    srv->requested_brightness.store(srv->brightness_override.load());
    srv->event_loop = mirt_event_loop_alloc();
    srv->message_queue = mirt_message_queue_alloc(QUEUE_SIZE, sizeof(FrontDisplayMessage));
    mirt_event_loop_subscribe_message_queue(srv->event_loop, srv->message_queue,
                                            MirtEventLoopEventIn, on_message, srv);
    mirt_event_loop_set_custom_event_callback(srv->event_loop, on_events, srv);

    // Callers may queue frames and requests from now on; they are taken once the loop runs.
    mirt_record_create(FRONT_DISPLAY_RECORD, srv);

    mirt_hal_display_power_pin_init();
    mirt_hal_display_power_enable();
    mirt_hal_display_power_pin_attach_callback(on_power_line, srv);
    mirt_delay_ms(POWER_SETTLE_MS);
    // Without a battery the display waits for the supply line to report power.
    auto* power = static_cast<Power*>(mirt_record_open(RECORD_POWER));
    const bool battery_ready = power_is_battery_ready(power);
    mirt_record_close(RECORD_POWER);
    if (battery_ready && mirt_hal_display_power_pin_read()) display_start(srv);

    front_display_cli_register(srv);
    // After the record: frames may wait in the queue until the light sensor's channel exists.
    display_light_sensor_subscribe(on_light_sensor_event, srv);
    MIRT_LOG_I(TAG, "Front Display Service started");
    mirt_event_loop_run(srv->event_loop);
    mirt_crash("FrontDisplaySrv loop ended");
}

void front_display_draw(FrontDisplaySrv* srv, const uint8_t* frame_buffer) {
    mirt_check(srv && frame_buffer);
    FrontDisplayMessage message = {mirt_api_lock_alloc_locked(), FrontDisplayMessageTypeDraw,
                                   frame_buffer};
    mirt_check(mirt_message_queue_put(srv->message_queue, &message, MirtWaitForever) ==
               MirtStatusOk);
    mirt_api_lock_wait_unlock_and_free(message.api_lock);
}

void front_display_set_brightness(FrontDisplaySrv* srv, uint8_t brightness) {
    mirt_check(srv);
    srv->requested_brightness.store(display_brightness_sanitize(brightness));
    mirt_event_loop_set_custom_event(srv->event_loop, EventBrightness);
}

uint8_t front_display_get_brightness_setting(FrontDisplaySrv* srv) {
    mirt_check(srv);
    return (uint8_t)srv->brightness_override.load();
}
