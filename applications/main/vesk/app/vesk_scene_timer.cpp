// The Timer scene: the running timer on the front display (indicator, remaining time, progress
// bar, pause overlay) and the timer card on the back; keys drive the timer service.
#include "applications/services/gui/modules/anim_image.h"
#include "applications/services/gui/modules/flex_layout.h"
#include "main/vesk/app/vesk_app_i.h"
#include "main/vesk/widgets/pause_overlay.h"
#include "main/vesk/widgets/timer_bar.h"
#include "main/vesk/widgets/timer_indicator.h"
#include "main/vesk/widgets/timer_label.h"
#include "mirt/core/check.h"
#include "mirt/core/log.h"
#include "mirt/core/pubsub.h"

namespace {

// row lays out the indicator and the label. values holds the last values taken from the latch. The
// other widgets sit directly in the front window.
typedef struct {
    Widget* row;
    TimerIndicator* indicator;
    TimerLabel* label;
    TimerBar* bar;
    PauseOverlay* pause;
    MirtPubSubSubscription* subscription;
    VeskEventValues values;
    uint32_t label_time_s;  // the remaining time the label shows
} TimerScene;

// This scene's data is a TimerScene, not a SceneWidgets, so it builds and frees its own widgets
// instead of using the shared pane helpers.
TimerScene* data(VeskApp* app) {
    return static_cast<TimerScene*>(
        scene_manager_get_scene_data(app->loop.scene_manager, VeskAppSceneIdTimer));
}

// Only short presses are mapped to custom events: Up, Down, Ok and Start. Other keys pass on,
// including Back, which the loop's callback takes.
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

// The hours formats are wider than the room beside the narrow indicator: the label then takes
// the row's gap and the indicator's end, so that it stays whole on the display.
void fit_label(VeskApp* app, TimerScene* s) {
    Widget* label = timer_label_get_base(s->label);
    // The margin is reset to 0 and the layout updated first, so the overflow is measured from the
    // label's natural position. For example, a label ending at x2 = 75 in a window ending at 71
    // overflows by 4 and gets a margin of -4.
    ui_obj_set_style_num(label, UI_PROP_MARGIN_LEFT, 0);
    ui_obj_update_layout(app->win.front_window);
    const int32_t overflow =
        ui_obj_get_coords(label).x2 - ui_obj_get_coords(app->win.front_window).x2;
    if (overflow > 0) ui_obj_set_style_num(label, UI_PROP_MARGIN_LEFT, -overflow);
}

void show_time(VeskApp* app, TimerScene* s) {
    const VeskTimerTime& t = s->values.time;
    // The fraction is elapsed / (elapsed + remaining). For example, 90 s elapsed and 210 s
    // remaining gives 0.3; a total of 0 gives 0 and avoids a division by zero.
    const uint32_t total = t.elapsed_s + t.remain_s;
    // The bar is hidden in Infinite mode by show_mode, so it is only updated when visible.
    if (widget_is_visible(timer_bar_get_base(s->bar))) {
        timer_bar_set_value(s->bar, total ? float(double(t.elapsed_s) / total) : 0.0f);
    }
    timer_label_set_time(s->label, t.remain_s);
    fit_label(app, s);
    // Reaching 0 blinks the label (once, however many ticks say 0).
    if (t.remain_s == 0 && s->label_time_s != 0 && s->values.mode != VeskTimerModeInfinite) {
        timer_label_blink(s->label);
    }
    // The last value shown is kept so the blink fires only on the change to 0.
    s->label_time_s = t.remain_s;
    vesk_timer_card_set_time(&app->win.card, t.remain_s);
}

void show_card(VeskApp* app, TimerScene* s) {
    // The card's second flag follows !is_paused and its third flag is false only in Infinite mode.
    vesk_timer_card_show(&app->win.card, true, !s->values.is_paused,
                         s->values.mode != VeskTimerModeInfinite);
}

// Work shows the wide indicator in Infinite mode, the narrow one otherwise (an open-ended timer
// that becomes a counted one narrows it with the transition).
void show_work_indicator(TimerScene* s) {
    timer_indicator_set_state(s->indicator, s->values.mode == VeskTimerModeInfinite
                                                ? TimerIndicatorStateWorkBig
                                                : TimerIndicatorStateWork);
}

// The indicator and the bar's preset for the state in the current mode.
void show_state_widgets(TimerScene* s) {
    const bool rest = s->values.state == VeskTimerStateRest;
    if (rest) {
        timer_indicator_set_state(s->indicator, TimerIndicatorStateRest);
    } else {
        show_work_indicator(s);
    }
    // Simple mode takes the Work preset too: without one its bar would stay an empty black
    // trough.
    if (s->values.mode != VeskTimerModeInfinite) {
        // Infinite mode keeps whatever preset the bar has, because show_mode hides the bar in that
        // mode.
        timer_bar_set_preset(s->bar, rest ? &timer_bar_preset_rest : &timer_bar_preset_work);
    }
}

void show_mode(VeskApp* app, TimerScene* s) {
    const bool infinite = s->values.mode == VeskTimerModeInfinite;
    // Infinite is placed at x 1 and Interval at y 0, with the other modes at y 1. For example,
    // Simple goes to (0, 1), Infinite to (1, 1) and Interval to (0, 0).
    widget_set_pos(s->row, infinite ? 1 : 0, s->values.mode == VeskTimerModeInterval ? 0 : 1);
    widget_set_visible(timer_label_get_base(s->label), !infinite);
    widget_set_visible(timer_bar_get_base(s->bar), !infinite);
    show_card(app, s);
    // Only in Work does the mode change the indicator, between wide and narrow, so a Rest
    // indicator is left as it is.
    if (s->values.state == VeskTimerStateWork) show_state_widgets(s);
}

void show_lights(VeskApp* app, TimerScene* s) {
    // The lights are off while paused or idle; otherwise they show Rest or Work.
    if (s->values.is_paused || s->values.state == VeskTimerStateIdle) {
        vesk_set_status_lights(app, VeskStatusLightsTypeOff);
    } else {
        vesk_set_status_lights(app, s->values.state == VeskTimerStateRest
                                        ? VeskStatusLightsTypeRest
                                        : VeskStatusLightsTypeWork);
    }
}

void show_state(VeskApp* app, TimerScene* s) {
    // Rest is allowed only in Interval mode; any other pairing stops at mirt_check.
    mirt_check(s->values.state != VeskTimerStateRest || s->values.mode == VeskTimerModeInterval);
    show_state_widgets(s);
    show_lights(app, s);
}

void show_paused(VeskApp* app, TimerScene* s) {
    pause_overlay_show(s->pause, s->values.is_paused);
    show_card(app, s);
    // The indicator's animation is frozen while paused and restarted on resume.
    AnimImage* indicator = timer_indicator_get_anim_image(s->indicator);
    if (s->values.is_paused) {
        anim_image_stop(indicator);
    } else {
        anim_image_start(indicator);
    }
    show_lights(app, s);
}

void move_on(void* context) {
    auto* app = static_cast<VeskApp*>(context);
    TimerScene* s = data(app);
    // A forced end gives Skip. Otherwise the state in the last values decides: Rest gives
    // RestDone, and anything else gives WorkDone.
    vesk_prepare_transition(app, s->values.is_force_ended ? VeskTransitionTypeSkip
                                 : s->values.state == VeskTimerStateRest
                                     ? VeskTransitionTypeRestDone
                                     : VeskTransitionTypeWorkDone);
    // Interval goes to Progress, which goes on to Next; the other modes go straight to Next.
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
    // When the timer is Idle, the widgets are left as enter built them.
    if (s->values.state == VeskTimerStateIdle) return;
    // show_mode runs first because it sets the bar's visibility, which show_time checks.
    show_mode(app, s);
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
    // The 72 x 14 row leaves room for the bar placed at y 15 below it.
    widget_set_size(s->row, 72, 14);
    s->indicator = timer_indicator_alloc(s->row);
    timer_indicator_set_anim_sources(s->indicator, &timer_indicator_vesk_sources);
    s->label = timer_label_alloc(s->row);
    s->bar = timer_bar_alloc(app->win.front_window);
    widget_set_pos(timer_bar_get_base(s->bar), 1, 15);
    s->pause = pause_overlay_alloc(app->win.front_window);
    nav_bar_reset_location(app->win.nav_bar);
    widget_set_visible(nav_bar_get_base(app->win.nav_bar), false);
    vesk_timer_card_show(&app->win.card, true, true, true);
    // Timer events go through vesk_event_latch_feed into app->latch, and handle_custom takes them
    // from there by event id. The subscription is kept so leave can remove it.
    s->subscription = mirt_pubsub_subscribe(vesk_timer_get_pubsub(app->vesk_timer),
                                            vesk_event_latch_feed, app->latch);
    // When the timer service asked for this scene, the timer is neither started nor read here, and
    // the widgets fill from the events that follow.
    if (!app->show_timer_requested) {
        vesk_timer_start(app->vesk_timer);
        refresh(app, s);
    }
    vesk_start_transition(app);
}

bool handle_custom(VeskApp* app, TimerScene* s, uint32_t event) {
    // Only events in this range take fresh values from the latch; the other events use the values
    // already held.
    if (event >= VeskCustomEventTimerTick && event <= VeskCustomEventTimerPaused) {
        s->values = vesk_event_latch_take(app->latch, event);
    }
    switch (event) {
        case VeskCustomEventTimerTick:
            show_time(app, s);
            // Ticks at 3, 2 and 1 s remaining play the countdown sound. At 0 the finish sound
            // plays, except in Infinite mode.
            if (s->values.time.remain_s >= 1 && s->values.time.remain_s <= 3) {
                vesk_play_sound(app, VESK_ASSETS "sounds/countdown_tick.snd");
            } else if (s->values.time.remain_s == 0 && s->values.mode != VeskTimerModeInfinite) {
                vesk_play_sound(app, VESK_ASSETS "sounds/countdown_finish.snd");
            }
            return true;
        case VeskCustomEventTimerModeChanged:
            show_mode(app, s);
            return true;
        case VeskCustomEventTimerStateChanged:
            if (s->values.state != VeskTimerStateIdle) show_state(app, s);
            return true;
        case VeskCustomEventTimerPaused:
            show_paused(app, s);
            return true;
        case VeskCustomEventTimerIntervalEnded:
            // A forced end moves on at once; a natural end moves on after 1000 ms.
            vesk_run_later(app, move_on, s->values.is_force_ended ? 0 : 1000);
            return true;
        case VeskCustomEventTimeIncrement:
            vesk_timer_add_time(app->vesk_timer, 5);
            return true;
        case VeskCustomEventTimeDecrement:
            vesk_timer_add_time(app->vesk_timer, -5);
            return true;
        case VeskCustomEventTimerSkip:
            // Skip acts only in Interval mode while running, but the event is consumed either way.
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
            // Start must be on the stack here; a failed switch stops at mirt_check.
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
    // Back while paused resumes the timer and stays; Back while running stops the timer and
    // leaves.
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
    // The flag is cleared here so that the next enter starts the timer itself.
    app->show_timer_requested = false;
    vesk_set_status_lights(app, VeskStatusLightsTypeOff);
    // The subscription is removed and the pending move_on cancelled before the widgets go, so
    // neither acts on a scene that has been left.
    mirt_pubsub_unsubscribe(vesk_timer_get_pubsub(app->vesk_timer), s->subscription);
    vesk_run_later_cancel(app);
    widget_free(s->row);
    timer_bar_free(s->bar);
    pause_overlay_free(s->pause);
    gui_layer_remove_input_callback(gui_get_layer(app->loop.gui, GuiLayerIdMain), timer_input);
    // The card is left in the same state that start_selected and ShowTimer set before entering
    // Timer.
    vesk_timer_card_show(&app->win.card, true, false, false);
}

}  // namespace

extern const Scene vesk_scene_timer = {enter, leave, on_event, sizeof(TimerScene)};
