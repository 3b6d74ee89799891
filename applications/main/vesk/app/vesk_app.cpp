/*
 * Runs the Vesk application. Allocation builds the scene loop, a one-slot API queue watched by the
 * event loop, an event latch, a one-shot timer for deferred moves, the timer, status-light and
 * audio records, and the windows with their transition overlay. It then enters ShowTimer (run with
 * argument "timer") or Start, and only after that publishes the API as the "vesk_app" record.
 * Requests arriving through that record are handled on the app thread in on_api and always
 * answered. Teardown first withdraws the record while answering any waiting sender, then frees in
 * roughly the reverse order of allocation.
 */
#include "main/vesk/vesk_app.h"

#include <cstdio>
#include <cstring>

#include "applications/services/gui/modules/flex_layout.h"
#include "applications/services/gui/modules/front_display_mirror.h"
#include "main/vesk/app/vesk_app_i.h"
#include "mirt/core/check.h"
#include "mirt/core/kernel.h"
#include "mirt/core/log.h"
#include "mirt/core/memmgr.h"
#include "mirt/core/record.h"

namespace {

constexpr const char* kTag = "VeskApp";

void go_show_timer(VeskApp* app) {
    // The flag is set before the switch, so it is already true when the ShowTimer scene is
    // entered.
    app->show_timer_requested = true;
    scene_manager_next_scene(app->loop.scene_manager, VeskAppSceneIdShowTimer);
}

void on_api(MirtEventLoopObject*, void* context) {
    auto* app = static_cast<VeskApp*>(context);
    VeskApiMessage message;
    // Non-blocking read; an empty queue returns without answering anything.
    if (mirt_message_queue_get(app->api.queue, &message, 0) != MirtStatusOk) return;
    gui_lock(app->loop.gui);
    if (message.type == VeskApiMessageTypeShowTimer) {
        // A show-timer request while Timer is current changes nothing but is still answered.
        if (scene_manager_get_current_scene_id(app->loop.scene_manager) != VeskAppSceneIdTimer) {
            go_show_timer(app);
        }
    } else if (app->run_mode == VeskAppRunModeTimer) {
        mirt_event_loop_stop(app->loop.event_loop);
    } else {
        vesk_queue_custom_event(app, VeskCustomEventReturnToStart);
    }
    gui_unlock(app->loop.gui);
    // Every dequeued message is answered, whichever branch ran, after the GUI lock is released.
    vesk_app_api_answer(message.reply);
}

void run_later_fired(void* context) {
    auto* app = static_cast<VeskApp*>(context);
    void (*callback)(void*) = app->run_later_callback;
    // Cleared before the call, so the callback may start another deferred move without tripping
    // the check in vesk_run_later.
    app->run_later_callback = nullptr;
    gui_lock(app->loop.gui);
    if (callback) callback(app);
    gui_unlock(app->loop.gui);
}

VeskApp* vesk_alloc(const char* arg) {
    auto* app = static_cast<VeskApp*>(mirt_calloc(1, sizeof(VeskApp)));
    vesk_scene_loop_alloc(&app->loop, vesk_scenes, VeskAppSceneIdCount, app);
    app->api.queue = mirt_message_queue_alloc(1, sizeof(VeskApiMessage));
    app->latch = vesk_event_latch_alloc(app->loop.event_queue);
    app->run_later = mirt_event_loop_timer_alloc(app->loop.event_loop, run_later_fired,
                                                 MirtEventLoopTimerTypeOnce, app);
    app->vesk_timer = static_cast<VeskTimer*>(mirt_record_open(RECORD_VESK_TIMER));
    app->status_lights = static_cast<StatusLights*>(mirt_record_open(RECORD_STATUS_LIGHTS));
    app->audio = static_cast<Audio*>(mirt_record_open(RECORD_AUDIO));

    gui_lock(app->loop.gui);
    vesk_windows_alloc(&app->win, app->loop.gui, VESK_ASSETS "images/header_vesk_39x16.bin");
    app->transition_overlay = transition_overlay_alloc(
        gui_layer_get_root_widget(gui_get_layer(app->loop.gui, GuiLayerIdMain), GuiDisplayIdFront));
    transition_overlay_set_pressed_widget(app->transition_overlay, app->win.front_window);
    gui_unlock(app->loop.gui);

    mirt_event_loop_subscribe_message_queue(app->loop.event_loop, app->api.queue,
                                            MirtEventLoopEventIn, on_api, app);
    vesk_set_status_lights(app, VeskStatusLightsTypeOff);

    gui_lock(app->loop.gui);
    // A null or any other argument selects normal mode.
    if (arg && strcmp(arg, "timer") == 0) {
        app->run_mode = VeskAppRunModeTimer;
        go_show_timer(app);
    } else {
        app->run_mode = VeskAppRunModeNormal;
        scene_manager_next_scene(app->loop.scene_manager, VeskAppSceneIdStart);
    }
    gui_unlock(app->loop.gui);
    // Published last, when everything on_api touches exists.
    mirt_record_create(RECORD_VESK_APP, &app->api);
    return app;
}

void vesk_free(VeskApp* app) {
    // Whoever holds the record may be waiting in a request: answer until it lets go.
    while (true) {
        vesk_app_api_answer_pending(&app->api);
        if (mirt_record_destroy(RECORD_VESK_APP)) break;
        mirt_delay_ms(1);
    }
    // Answers a request that reached the queue after the last answer in the loop.
    vesk_app_api_answer_pending(&app->api);
    if (vesk_timer_get_state(app->vesk_timer) != VeskTimerStateIdle) {
        vesk_timer_stop(app->vesk_timer);
    }
    vesk_set_status_lights(app, VeskStatusLightsTypeOff);
    gui_lock(app->loop.gui);
    // Scene exits run under the lock, before the overlay and windows that their widgets sit on are
    // freed.
    vesk_scene_loop_free_scenes(&app->loop);
    transition_overlay_free(app->transition_overlay);
    vesk_windows_free(&app->win);
    gui_unlock(app->loop.gui);
    mirt_event_loop_timer_free(app->run_later);
    // Unsubscribed before the queue itself is freed further down.
    mirt_event_loop_unsubscribe(app->loop.event_loop, app->api.queue);
    mirt_record_close(RECORD_AUDIO);
    mirt_record_close(RECORD_STATUS_LIGHTS);
    mirt_record_close(RECORD_VESK_TIMER);
    vesk_event_latch_free(app->latch);
    mirt_message_queue_free(app->api.queue);
    vesk_scene_loop_free(&app->loop);
    mirt_free(app);
}

}  // namespace

void vesk_run_later(VeskApp* app, void (*callback)(void* app), uint32_t delay_ms) {
    mirt_check(app && callback);
    mirt_check(app->run_later_callback == nullptr);
    app->run_later_callback = callback;
    mirt_event_loop_timer_start(app->run_later, delay_ms);
}

void vesk_run_later_cancel(VeskApp* app) {
    mirt_event_loop_timer_stop(app->run_later);
    // Cleared as well, so a timer that fires anyway finds no callback to run.
    app->run_later_callback = nullptr;
}

void vesk_set_status_lights(VeskApp* app, VeskStatusLightsType type) {
    StatusLightsColor color = {};
    StatusLightsPreset preset = StatusLightsPresetStaticColor;
    // Work is red 0x96; Rest is mostly green; any other type runs the Off preset.
    if (type == VeskStatusLightsTypeWork) {
        color.r = 0x96;
    } else if (type == VeskStatusLightsTypeRest) {
        color.r = 0x0A;
        color.g = 0x96;
        color.b = 0x05;
    } else {
        preset = StatusLightsPresetOff;
    }
    status_lights_run_preset(app->status_lights, preset, color);
}

void vesk_play_sound(VeskApp* app, const char* file_name) {
    if (!audio_play_file(app->audio, file_name)) MIRT_LOG_W(kTag, "Cannot play %s", file_name);
}

void vesk_queue_custom_event(VeskApp* app, uint32_t event) {
    vesk_scene_loop_queue_event(&app->loop, event);
}

void vesk_return_to_start_or_leave(VeskApp* app) {
    // Fails when Start is not on the scene stack, and then the event loop is stopped instead.
    if (!scene_manager_search_and_switch_to_previous_scene(app->loop.scene_manager,
                                                           VeskAppSceneIdStart)) {
        mirt_event_loop_stop(app->loop.event_loop);
    }
}

int32_t vesk_app(void* args) {
    // The loader's argument is read as a C string; "timer" selects timer mode.
    VeskApp* app = vesk_alloc(static_cast<const char*>(args));
    MIRT_LOG_I(kTag, "Started (%s)", app->run_mode == VeskAppRunModeTimer ? "timer" : "normal");
    mirt_event_loop_run(app->loop.event_loop);
    vesk_free(app);
    MIRT_LOG_I(kTag, "Exit");
    return 0;
}
