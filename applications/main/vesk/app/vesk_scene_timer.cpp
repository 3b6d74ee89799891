// The Timer scene: the running timer on the front display (indicator, remaining time, progress
// bar, pause mark) and the timer card on the back; keys drive the timer service.
#include <cstdio>

#include "applications/services/gui/modules/anim_image.h"
#include "applications/services/gui/modules/flex_layout.h"
#include "main/vesk/app/vesk_app_i.h"
#include "mirt/core/check.h"
#include "mirt/core/log.h"
#include "mirt/core/pubsub.h"

namespace {

typedef struct {
    Widget* row;
    AnimImage* indicator;
    Label* label;
    Widget* bar;
    Widget* bar_fill;
    Label* pause;
    MirtPubSubSubscription* subscription;
    VeskEventValues values;
} TimerScene;

TimerScene* data(VeskApp* app) {
    return static_cast<TimerScene*>(
        scene_manager_get_scene_data(app->loop.scene_manager, VeskAppSceneIdTimer));
}

bool timer_input(const InputEvent* event, void* context) {
    auto* app = static_cast<VeskApp*>(context);
    if (event->type != InputTypeShort) return false;
    uint32_t custom;
    switch (event->key) {
        case InputKeyUp:
            custom = VeskCustomEventTimeIncrement;
            break;
        case InputKeyDown:
            custom = VeskCustomEventTimeDecrement;
            break;
        case InputKeyOk:
            custom = VeskCustomEventTimerSkip;
            break;
        case InputKeyStart:
            custom = VeskCustomEventStartShortPressed;
            break;
        default:
            return false;
    }
    vesk_queue_custom_event(app, custom);
    return true;
}

void show_time(VeskApp* app, TimerScene* s) {
    const VeskTimerTime& t = s->values.time;
    const uint32_t total = t.elapsed_s + t.remain_s;
    const int32_t fill =
        total ? static_cast<int32_t>((71ull * t.elapsed_s + total / 2) / total) : 0;
    widget_set_width(s->bar_fill, fill);
    char text[24];
    if (t.remain_s < 3600) {
        snprintf(text, sizeof(text), "%02lu:%02lu", (unsigned long)(t.remain_s / 60),
                 (unsigned long)(t.remain_s % 60));
    } else {
        snprintf(text, sizeof(text), "%lu:%02lu", (unsigned long)(t.remain_s / 3600),
                 (unsigned long)(t.remain_s / 60 % 60));
    }
    label_set_text(s->label, text);
    vesk_timer_card_set_time(&app->win.card, t.remain_s);
}

void show_mode(TimerScene* s) {
    const bool infinite = s->values.mode == VeskTimerModeInfinite;
    widget_set_pos(s->row, infinite ? 1 : (s->values.mode == VeskTimerModeSimple ? 0 : 0),
                   s->values.mode == VeskTimerModeInterval ? 0 : 1);
    widget_set_visible(label_get_base(s->label), !infinite);
    widget_set_visible(s->bar, !infinite);
}

void show_lights(VeskApp* app, TimerScene* s) {
    if (s->values.is_paused || s->values.state == VeskTimerStateIdle) {
        vesk_set_status_lights(app, VeskStatusLightsTypeOff);
    } else {
        vesk_set_status_lights(app, s->values.state == VeskTimerStateRest
                                        ? VeskStatusLightsTypeRest
                                        : VeskStatusLightsTypeWork);
    }
}

void show_state(VeskApp* app, TimerScene* s) {
    const bool rest = s->values.state == VeskTimerStateRest;
    mirt_check(!rest || s->values.mode == VeskTimerModeInterval);
    const char* file = s->values.mode == VeskTimerModeInfinite
                           ? VESK_ASSETS "animations/vesk_label_70x14.anim"
                           : (rest ? VESK_ASSETS "animations/rest_label_40x14.anim"
                                   : VESK_ASSETS "animations/vesk_label_40x14.anim");
    anim_image_set_source(s->indicator, file);
    widget_set_background_color(s->bar, color_hex_to_rgb(rest ? 0x003B28 : 0x4A0000));
    widget_set_background_color(s->bar_fill, color_hex_to_rgb(rest ? 0x13F562 : 0xFF0000));
    show_lights(app, s);
}

void show_paused(VeskApp* app, TimerScene* s) {
    widget_set_visible(label_get_base(s->pause), s->values.is_paused);
    vesk_timer_card_show(&app->win.card, true, !s->values.is_paused, true);
    if (s->values.is_paused) {
        anim_image_stop(s->indicator);
    } else {
        anim_image_start(s->indicator);
    }
    show_lights(app, s);
}

void move_on(void* context) {
    auto* app = static_cast<VeskApp*>(context);
    TimerScene* s = data(app);
    vesk_prepare_transition(app, s->values.is_force_ended ? VeskTransitionTypeSkip
                                 : s->values.state == VeskTimerStateRest
                                     ? VeskTransitionTypeRestDone
                                     : VeskTransitionTypeWorkDone);
    scene_manager_next_scene(app->loop.scene_manager, s->values.mode == VeskTimerModeInterval
                                                          ? VeskAppSceneIdProgress
                                                          : VeskAppSceneIdNext);
}

// Reads the timer once the scene is shown, so that it starts from the service's values and not
// only from the events that follow.
void refresh(VeskApp* app, TimerScene* s) {
    s->values.mode = static_cast<VeskTimerMode>(0);
    VeskTimerConfig config;
    vesk_timer_get_config(app->vesk_timer, &config);
    s->values.state = vesk_timer_get_state(app->vesk_timer);
    vesk_timer_get_time(app->vesk_timer, &s->values.time);
    s->values.mode = config.mode;
    if (s->values.state == VeskTimerStateIdle) return;
    show_mode(s);
    show_state(app, s);
    show_time(app, s);
}

void enter(void* context) {
    auto* app = static_cast<VeskApp*>(context);
    TimerScene* s = data(app);
    *s = {};
    gui_layer_add_input_callback(gui_get_layer(app->loop.gui, GuiLayerIdMain), timer_input, app);
    FlexLayout* row = flex_layout_alloc(app->win.front_window, FlexLayoutTypeRow);
    flex_layout_set_spacing(row, 2);
    s->row = flex_layout_get_base(row);
    widget_set_size(s->row, 72, 14);
    s->indicator = anim_image_alloc(s->row);
    s->label = label_alloc(s->row);
    label_set_font(s->label, GuiFontArkNumeralsRegular10);
    label_set_text_color(s->label, color_hex_to_rgb(0xFFFFFF));
    s->bar = widget_alloc(app->win.front_window);
    widget_set_size(s->bar, 71, 1);
    widget_set_pos(s->bar, 1, 15);
    widget_set_background_color(s->bar, color_hex_to_rgb(0x000000));
    s->bar_fill = widget_alloc(s->bar);
    widget_set_size(s->bar_fill, 0, 1);
    s->pause = label_alloc(app->win.front_window);
    label_set_text(s->pause, "PAUSED");
    label_set_text_font_size(s->pause, LabelFontSizeSmall);
    widget_set_align(label_get_base(s->pause), AlignBottomRight);
    widget_set_visible(label_get_base(s->pause), false);
    nav_bar_reset_location(app->win.nav_bar);
    widget_set_visible(nav_bar_get_base(app->win.nav_bar), false);
    vesk_timer_card_show(&app->win.card, true, true, true);
    s->subscription = mirt_pubsub_subscribe(vesk_timer_get_pubsub(app->vesk_timer),
                                            vesk_event_latch_feed, app->latch);
    if (!app->show_timer_requested) {
        vesk_timer_start(app->vesk_timer);
        refresh(app, s);
    }
    vesk_start_transition(app);
}

bool handle_custom(VeskApp* app, TimerScene* s, uint32_t event) {
    if (event >= VeskCustomEventTimerTick && event <= VeskCustomEventTimerPaused) {
        s->values = vesk_event_latch_take(app->latch, event);
    }
    switch (event) {
        case VeskCustomEventTimerTick:
            show_time(app, s);
            if (s->values.time.remain_s >= 1 && s->values.time.remain_s <= 3) {
                vesk_play_sound(app, VESK_ASSETS "sounds/countdown_tick.snd");
            } else if (s->values.time.remain_s == 0 && s->values.mode != VeskTimerModeInfinite) {
                vesk_play_sound(app, VESK_ASSETS "sounds/countdown_finish.snd");
            }
            return true;
        case VeskCustomEventTimerModeChanged:
            show_mode(s);
            return true;
        case VeskCustomEventTimerStateChanged:
            if (s->values.state != VeskTimerStateIdle) show_state(app, s);
            return true;
        case VeskCustomEventTimerPaused:
            show_paused(app, s);
            return true;
        case VeskCustomEventTimerIntervalEnded:
            vesk_run_later(app, move_on, s->values.is_force_ended ? 0 : 1000);
            return true;
        case VeskCustomEventTimeIncrement:
            vesk_timer_add_time(app->vesk_timer, 5);
            return true;
        case VeskCustomEventTimeDecrement:
            vesk_timer_add_time(app->vesk_timer, -5);
            return true;
        case VeskCustomEventTimerSkip:
            if (s->values.mode == VeskTimerModeInterval && !s->values.is_paused) {
                vesk_prepare_transition(app, VeskTransitionTypeSkip);
                vesk_start_transition(app);
                vesk_timer_skip(app->vesk_timer);
            }
            return true;
        case VeskCustomEventStartShortPressed:
            vesk_timer_toggle(app->vesk_timer);
            return true;
        case VeskCustomEventReturnToStart:
            vesk_prepare_transition(app, VeskTransitionTypeAutomatic);
            mirt_check(scene_manager_search_and_switch_to_previous_scene(app->loop.scene_manager,
                                                                         VeskAppSceneIdStart));
            return true;
        default:
            return false;
    }
}

bool on_event(const SceneManagerEvent* event, void* context) {
    auto* app = static_cast<VeskApp*>(context);
    TimerScene* s = data(app);
    if (event->type == SceneManagerEventTypeCustom) return handle_custom(app, s, event->event);
    if (event->type != SceneManagerEventTypeBack) return false;
    if (s->values.is_paused) {
        vesk_timer_toggle(app->vesk_timer);
    } else {
        vesk_timer_stop(app->vesk_timer);
        vesk_prepare_transition(app, VeskTransitionTypeDefault);
        vesk_return_to_start_or_leave(app);
    }
    return true;
}

void leave(void* context) {
    auto* app = static_cast<VeskApp*>(context);
    TimerScene* s = data(app);
    app->show_timer_requested = false;
    vesk_set_status_lights(app, VeskStatusLightsTypeOff);
    mirt_pubsub_unsubscribe(vesk_timer_get_pubsub(app->vesk_timer), s->subscription);
    vesk_run_later_cancel(app);
    widget_free(s->row);
    widget_free(s->bar);
    widget_free(label_get_base(s->pause));
    gui_layer_remove_input_callback(gui_get_layer(app->loop.gui, GuiLayerIdMain), timer_input);
    vesk_timer_card_show(&app->win.card, true, false, false);
}

}  // namespace

extern const Scene vesk_scene_timer = {enter, leave, on_event, sizeof(TimerScene)};
