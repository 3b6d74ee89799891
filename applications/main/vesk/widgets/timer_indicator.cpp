/*
 * Builds a content-sized widget around one animation image that shows one file per timer state,
 * taken from a caller-owned sources table. timer_indicator_set_state records the state and then
 * either loads that state's file through show_state_file or, for a move from WorkBig to Work,
 * calls shrink. In shrink, the transition file plays once while a width animation narrows the
 * widget from 70 to 40 pixels. When the transition ends, the image's completion callback,
 * on_transition_played, loads the Work file. show_state_file also undoes a shrink in progress by
 * removing the width animation and the callback, so a state change during the transition takes
 * over at once.
 */
#include "timer_indicator.h"

#include "main/vesk/widgets/widget_anim.h"
#include "mirt/core/check.h"

struct TimerIndicator : Widget {
    AnimImage* anim;
    const TimerIndicatorAnimSources* sources;
    TimerIndicatorState state;
    bool has_state;
    bool shrinking;  // the transition plays; Work follows
};

namespace {

constexpr int32_t WIDE_WIDTH = 70;
constexpr int32_t NARROW_WIDTH = 40;
constexpr uint32_t SHRINK_MS = 666;
constexpr int32_t SHRINK_BEZIER[4] = {307, 0, 307, 1024};

constexpr uint32_t STATE_COUNT = 4;

const char* state_file(const TimerIndicatorAnimSources* sources, TimerIndicatorState state) {
    // The array follows the enum's values 0 to 3, so the state indexes it directly;
    // timer_indicator_set_state checks the range first.
    const char* const files[STATE_COUNT] = {sources->work, sources->rest, sources->work_big,
                                            sources->rest_big};
    return files[state];
}

void set_width(void* var, int32_t width) {
    ui_obj_set_width(static_cast<ui_obj*>(var), width);
}

// Loops the state's file at the file's own width.
void show_state_file(TimerIndicator* indicator) {
    // The width animation is removed before the width returns to the content size, or it would go
    // on writing widths between 70 and 40.
    ui_anim_delete(indicator, set_width);
    indicator->shrinking = false;
    ui_obj_set_width(indicator, UI_SIZE_CONTENT);
    // Clearing the callback keeps a transition that was cut short from later reloading a file over
    // the new state.
    anim_image_set_completed_callback(indicator->anim, nullptr, nullptr);
    anim_image_set_source(indicator->anim, state_file(indicator->sources, indicator->state));
}

void on_transition_played(void* context) {
    show_state_file(static_cast<TimerIndicator*>(context));
}

void shrink(TimerIndicator* indicator) {
    indicator->shrinking = true;
    // Fixed at 70 so that the narrowing starts from the wide width, whatever the content size was.
    ui_obj_set_width(indicator, WIDE_WIDTH);
    if (anim_image_set_source(indicator->anim, indicator->sources->transition)) {
        // Plays every frame of the transition once; its end calls on_transition_played with the
        // indicator as context.
        const uint32_t last = anim_image_get_frame_count(indicator->anim) - 1;
        anim_image_set_completed_callback(indicator->anim, on_transition_played, indicator);
        anim_image_set_range(indicator->anim, 0, last, false, false);
    }
    ui_anim a = vesk_widget_anim(indicator, set_width, WIDE_WIDTH, NARROW_WIDTH, SHRINK_MS);
    a.path_cb = ui_anim_path_bezier3;
    for (int i = 0; i < 4; i++) a.bezier[i] = SHRINK_BEZIER[i];
    ui_anim_start(&a);
    // Without a transition file there is nothing to wait for.
    if (!anim_image_is_loaded(indicator->anim)) show_state_file(indicator);
}

void constructor(ui_obj* obj) {
    auto* indicator = static_cast<TimerIndicator*>(obj);
    ui_obj_remove_flag(indicator, UI_OBJ_FLAG_SCROLLABLE);
    ui_obj_set_size(indicator, UI_SIZE_CONTENT, UI_SIZE_CONTENT);
    indicator->anim = anim_image_alloc(indicator);
}

}  // namespace

const ui_class timer_indicator_lvgl_class =
    widget_class("timer_indicator", sizeof(TimerIndicator), constructor);

#define VESK_ANIMATIONS "/ext/apps_assets/vesk/animations/"
const TimerIndicatorAnimSources timer_indicator_vesk_sources = {
    VESK_ANIMATIONS "vesk_label_40x14.anim",
    VESK_ANIMATIONS "rest_label_40x14.anim",
    VESK_ANIMATIONS "vesk_label_70x14.anim",
    VESK_ANIMATIONS "rest_label_70x14.anim",
    VESK_ANIMATIONS "vesk_label_transition_70x14.anim",
};

TimerIndicator* timer_indicator_alloc(Widget* parent) {
    return static_cast<TimerIndicator*>(widget_alloc_class(&timer_indicator_lvgl_class, parent));
}

void timer_indicator_free(TimerIndicator* indicator) {
    mirt_check(indicator);
    widget_free(indicator);
}

Widget* timer_indicator_get_base(TimerIndicator* indicator) {
    mirt_check(indicator);
    return indicator;
}

void timer_indicator_set_anim_sources(TimerIndicator* indicator,
                                      const TimerIndicatorAnimSources* sources) {
    mirt_check(indicator && sources);
    indicator->sources = sources;
}

void timer_indicator_set_state(TimerIndicator* indicator, TimerIndicatorState state) {
    mirt_check(indicator);
    mirt_check(state < STATE_COUNT);
    mirt_check(indicator->sources);
    // has_state makes the first call load a file, whatever state holds before it; after that,
    // repeating the current state returns here, so a shrink in progress is not cut short.
    if (indicator->has_state && indicator->state == state) return;
    // Read before state is overwritten: only the move from WorkBig to Work gets the transition.
    const bool from_big_work =
        indicator->has_state && indicator->state == TimerIndicatorStateWorkBig;
    indicator->state = state;
    indicator->has_state = true;
    if (from_big_work && state == TimerIndicatorStateWork) {
        shrink(indicator);
    } else {
        show_state_file(indicator);
    }
}

AnimImage* timer_indicator_get_anim_image(TimerIndicator* indicator) {
    mirt_check(indicator);
    return indicator->anim;
}
