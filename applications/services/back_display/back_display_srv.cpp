// The back display service thread: one custom-event callback handles new frames, panel refresh
// pulses, contrast changes, saving the brightness and sleep requests.
#include <atomic>
#include <cstring>

#include "back_display.h"
#include "back_display_cli.h"
#include "back_display_rules.h"
#include "drivers/ssd1320/ssd1320.h"
#include "front_display/display_common.h"
#include "mirt/core/check.h"
#include "mirt/core/event_loop.h"
#include "mirt/core/log.h"
#include "mirt/core/memmgr.h"
#include "mirt/core/mutex.h"
#include "mirt/core/record.h"
#include "mirt/core/thread.h"
#include "mirt_hal/gpio.h"

namespace {

constexpr const char* TAG = "BackDisplaySrv";
constexpr uint32_t WIDTH = 160;
constexpr uint32_t HEIGHT = 80;

// The events are distinct bits, so one callback call can carry several requests and on_events
// tests each one.
enum : uint32_t {
    EventNewFrame = 1u << 0,
    EventRefresh = 1u << 1,
    EventContrast = 1u << 2,
    EventSaveBrightness = 1u << 3,
    EventSleep = 1u << 4,
};

}  // namespace

// data holds the two panel frames, and send_buffer and draw_buffer point into it and trade places.
// buffers_mutex guards conversion against the swap. property_mutex guards sensor_contrast,
// sleep_holders and override writes.
struct BackDisplaySrv {
    MirtEventLoop* event_loop;
    uint8_t data[2][SSD1320_FRAME_SIZE];
    MirtMutex* buffers_mutex;
    uint8_t* send_buffer;
    uint8_t* draw_buffer;
    // Only the event-loop thread reads or writes this flag: the swap sets it and a send clears it.
    bool dirty;
    MirtMutex* property_mutex;
    uint8_t sensor_contrast;
    // The override is atomic so back_display_get_brightness can read it without taking a lock.
    std::atomic<int> brightness_override;
    uint32_t sleep_holders;
};

namespace {

void lock(MirtMutex* mutex) {
    mirt_check(mirt_mutex_acquire(mutex, MirtWaitForever) == MirtStatusOk);
}

void unlock(MirtMutex* mutex) {
    mirt_check(mirt_mutex_release(mutex) == MirtStatusOk);
}

// Interrupt context: the panel finished a refresh.
void on_tearing(void* context) {
    // Only an event is raised here; the drawing itself happens on the service thread.
    mirt_event_loop_set_custom_event(static_cast<BackDisplaySrv*>(context)->event_loop,
                                     EventRefresh);
}

// The light sensor's thread.
void on_light_sensor_event(const void* message, void* context) {
    auto* srv = static_cast<BackDisplaySrv*>(context);
    uint32_t level = 0;
    // Messages that carry no light level are ignored.
    if (!display_light_event_level(message, &level)) return;
    lock(srv->property_mutex);
    srv->sensor_contrast = back_display_sensor_level_to_contrast(level);
    unlock(srv->property_mutex);
    mirt_event_loop_set_custom_event(srv->event_loop, EventContrast);
}

// The swap comes before the send, so a frame and a refresh arriving in the same call send the
// newest frame. When two frames land before a pulse, the second is converted into the old send
// buffer and swapped in, and the first is never sent.
void on_events(uint32_t events, void* context) {
    auto* srv = static_cast<BackDisplaySrv*>(context);
    if (events & EventNewFrame) {
        lock(srv->buffers_mutex);
        uint8_t* swap = srv->send_buffer;
        srv->send_buffer = srv->draw_buffer;
        srv->draw_buffer = swap;
        srv->dirty = true;
        unlock(srv->buffers_mutex);
    }
    // Frames go out only on a refresh pulse, so sending keeps pace with the panel and never tears.
    if ((events & EventRefresh) && srv->dirty) {
        // Only this thread swaps or sends: send_buffer stays put while it goes out.
        ssd1320_draw(srv->send_buffer);
        srv->dirty = false;
    }
    // Frame-only calls return here without touching property_mutex.
    if (!(events & (EventContrast | EventSleep | EventSaveBrightness))) return;
    lock(srv->property_mutex);
    const int override_value = srv->brightness_override.load();
    if (events & EventContrast) {
        ssd1320_set_contrast(back_display_contrast(override_value, srv->sensor_contrast));
    }
    // The panel sleeps while one or more holders remain.
    if (events & EventSleep) ssd1320_sleep_mode(srv->sleep_holders != 0);
    unlock(srv->property_mutex);
    // The override was read under the lock, but the save runs after unlocking, so it never holds
    // property_mutex.
    if ((events & EventSaveBrightness) && !display_brightness_save((uint8_t)override_value)) {
        MIRT_LOG_E(TAG, "Brightness not saved");
    }
}

}  // namespace

// The callback and the starting contrast are set before the tearing interrupt, the record and the
// CLI can raise events. Until the sensor reports, contrast uses light level 0, which is 7. The
// loop is not expected to return.
int32_t back_display_srv(void*) {
    auto* srv = mirt_new_zeroed<BackDisplaySrv>();
    srv->event_loop = mirt_event_loop_alloc();
    srv->buffers_mutex = mirt_mutex_alloc(MirtMutexTypeNormal);
    srv->property_mutex = mirt_mutex_alloc(MirtMutexTypeNormal);
    srv->send_buffer = srv->data[0];
    srv->draw_buffer = srv->data[1];
    srv->brightness_override.store(display_brightness_load());
    srv->sensor_contrast = back_display_sensor_level_to_contrast(0);
    mirt_event_loop_set_custom_event_callback(srv->event_loop, on_events, srv);

    ssd1320_init();
    ssd1320_set_contrast(
        back_display_contrast(srv->brightness_override.load(), srv->sensor_contrast));
    mirt_hal_gpio_init_simple(MirtHalGpioPinBackTearing, MirtHalGpioModeInterruptRise);
    mirt_hal_gpio_add_int_callback(MirtHalGpioPinBackTearing, on_tearing, srv);

    mirt_thread_set_current_priority(MirtThreadPriorityHigh);
    mirt_record_create(BACK_DISPLAY_RECORD, srv);
    back_display_cli_register(srv);
    display_light_sensor_subscribe(on_light_sensor_event, srv);
    MIRT_LOG_I(TAG, "Back Display Service started");
    mirt_event_loop_run(srv->event_loop);
    mirt_crash("BackDisplaySrv loop ended");
}

uint32_t back_display_get_width() {
    return WIDTH;
}

uint32_t back_display_get_height() {
    return HEIGHT;
}

void back_display_draw(BackDisplaySrv* srv, const uint8_t* l8_frame) {
    mirt_check(srv && l8_frame);
    lock(srv->buffers_mutex);
    // Conversion runs under buffers_mutex so a swap cannot happen halfway through. The caller may
    // reuse its frame as soon as this returns.
    buffer_l8_to_l4(l8_frame, srv->draw_buffer, WIDTH * HEIGHT);
    unlock(srv->buffers_mutex);
    mirt_event_loop_set_custom_event(srv->event_loop, EventNewFrame);
}

void back_display_set_brightness(BackDisplaySrv* srv, uint8_t brightness) {
    mirt_check(srv);
    lock(srv->property_mutex);
    srv->brightness_override.store(display_brightness_sanitize(brightness));
    unlock(srv->property_mutex);
    // One call both reapplies the contrast and saves the new value.
    mirt_event_loop_set_custom_event(srv->event_loop, EventContrast | EventSaveBrightness);
}

uint8_t back_display_get_brightness(BackDisplaySrv* srv) {
    mirt_check(srv);
    return (uint8_t)srv->brightness_override.load();
}

void back_display_sleep_mode(BackDisplaySrv* srv, bool sleep) {
    mirt_check(srv);
    lock(srv->property_mutex);
    // The count changes under property_mutex, the same lock the EventSleep handler holds while it
    // reads the count.
    const bool changed = back_display_sleep_holders_update(&srv->sleep_holders, sleep);
    unlock(srv->property_mutex);
    if (!changed) {
        MIRT_LOG_W(TAG, "Wake request without a sleep holder ignored");
        return;
    }
    mirt_event_loop_set_custom_event(srv->event_loop, EventSleep);
}
