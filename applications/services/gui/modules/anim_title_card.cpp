/*
 * Builds the title card widget: the constructor lays out a centred row holding an icon animation
 * and a white title label, then adds a background wave animation that sits outside the row, blends
 * additively and starts hidden, loaded without looping and stopped. Running the background resets
 * `shift_step`, registers `on_wave_frame` at frame 2, shows the wave and restarts it from frame 0.
 * Each frame callback takes the next `SHIFTS` entry to move the icon and title vertically and
 * names the next frame to call at. The completion callback hides the wave again. `shift_step` is
 * the only state shared between the run call and the frame callback.
 */
#include "anim_title_card.h"

#include "gui/modules/anim_image.h"
#include "gui/modules/label_i.h"
#include "mirt/core/check.h"

struct AnimTitleCard : Widget {
    AnimImage* icon;
    Label* title;
    AnimImage* background;
    uint32_t shift_step;  // position in SHIFTS of the next frame callback
};

namespace {

// While the wave plays: at frame 2 the title and icon move 1 px down, at 6 2 px, at 8 1 px, at 12
// back to 0, at 24 1 px and at 30 back to 0. Each entry names the frame of the next call and the
// shift this call applies.
struct Shift {
    uint32_t next_frame;
    int32_t shift;
};
// Trace from run: frame 2 uses entry 0 (shift 1, next 6); frame 6 uses entry 1 (shift 2, next 8);
// frame 8 uses entry 2 (shift 1, next 12); frame 12 uses entry 3 (shift 0, next 24); frame 24 uses
// entry 4 (shift 1, next 30); frame 30 uses entry 5 (shift 0, next 2). The last entry points back
// to `FIRST_SHIFT_FRAME` as the index wraps to 0.
constexpr Shift SHIFTS[] = {{6, 1}, {8, 2}, {12, 1}, {24, 0}, {30, 1}, {2, 0}};
constexpr uint32_t FIRST_SHIFT_FRAME = 2;
constexpr uint32_t SHIFT_COUNT = sizeof(SHIFTS) / sizeof(SHIFTS[0]);

uint32_t on_wave_frame(uint32_t, void* context) {
    auto* card = static_cast<AnimTitleCard*>(context);
    const Shift& step = SHIFTS[card->shift_step];
    // The modulo keeps the index within the table, so a call after the last entry starts again at
    // entry 0.
    card->shift_step = (card->shift_step + 1) % SHIFT_COUNT;
    // The shift is a style translation, so the row layout keeps each widget's slot and only its
    // drawn position moves.
    ui_obj_set_style_num(anim_image_get_base(card->icon), UI_PROP_TRANSLATE_Y, step.shift);
    ui_obj_set_style_num(label_get_base(card->title), UI_PROP_TRANSLATE_Y, step.shift);
    return step.next_frame;
}

void on_wave_done(void* context) {
    auto* card = static_cast<AnimTitleCard*>(context);
    // Only hides the wave. `shift_step` is left as it is, because each run resets it.
    widget_set_visible(anim_image_get_base(card->background), false);
}

void constructor(ui_obj* obj) {
    auto* card = static_cast<AnimTitleCard*>(obj);
    ui_obj_remove_flag(card, UI_OBJ_FLAG_SCROLLABLE);
    ui_obj_set_size(card, ui_pct(100), ui_pct(100));
    ui_obj_set_flex_flow(card, ui_flex_flow::Row);
    ui_obj_set_flex_align(card, ui_flex_place::Center, ui_flex_place::Center);
    card->icon = anim_image_alloc(card);
    card->title = label_alloc_class(&anim_title_card_label_lvgl_class, card);
    label_set_text_color(card->title, color_hex_to_rgb(0xFFFFFF));

    card->background = anim_image_alloc(card);
    Widget* background = anim_image_get_base(card->background);
    // Ignoring layout lets the wave overlay the centred row instead of taking a third slot in it.
    widget_set_ignore_layout(background, true);
    widget_set_align(background, AlignCenter);
    widget_set_blend_mode(background, ui_blend::Additive);
    widget_set_visible(background, false);
    // The result is not checked here. A failed load leaves the placeholder, and
    // `anim_title_card_run_background_anim` checks `anim_image_is_loaded` before playing.
    anim_image_set_source(card->background, ANIM_TITLE_CARD_BACKGROUND_PATH);
    anim_image_set_loop(card->background, false);
    // Loading starts looping playback, so it is stopped here, which also closes the file, until a
    // run restarts it.
    anim_image_stop(card->background);
    anim_image_set_completed_callback(card->background, on_wave_done, card);
}

}  // namespace

const ui_class anim_title_card_lvgl_class =
    widget_class("anim_title_card", sizeof(AnimTitleCard), constructor);
const ui_class anim_title_card_label_lvgl_class = {
    .base = &label_lvgl_class,
    .name = "anim_title_card_label",
    .instance_size = sizeof(Label),
    .constructor = nullptr,
    .destructor = nullptr,
    .event = nullptr,
    .draw = nullptr,
    .content_size = label_lvgl_class.content_size,
};

AnimTitleCard* anim_title_card_alloc(Widget* parent) {
    return static_cast<AnimTitleCard*>(widget_alloc_class(&anim_title_card_lvgl_class, parent));
}

void anim_title_card_free(AnimTitleCard* card) {
    mirt_check(card);
    widget_free(card);
}

Widget* anim_title_card_get_base(AnimTitleCard* card) {
    mirt_check(card);
    return card;
}

bool anim_title_card_set_icon(AnimTitleCard* card, const char* path) {
    mirt_check(card && path);
    // Loading starts playback at frame 0. The stop that follows keeps that frame and closes the
    // file; on a failed load the stop is ignored and false is returned.
    bool loaded = anim_image_set_source(card->icon, path);
    anim_image_stop(card->icon);
    return loaded;
}

void anim_title_card_set_title(AnimTitleCard* card, const char* text) {
    mirt_check(card);
    label_set_text(card->title, text);
}

void anim_title_card_run_icon_anim(AnimTitleCard* card, uint32_t start, uint32_t stop) {
    mirt_check(card);
    // With `wait_end` false the range starts now at `start` and drops any waiting range. A `stop`
    // below `start` is fatal inside `anim_image_set_range`.
    anim_image_set_range(card->icon, start, stop, false, false);
}

void anim_title_card_run_background_anim(AnimTitleCard* card) {
    mirt_check(card);
    // Without its file the wave would only show the load-error image: nothing to run then.
    if (!anim_image_is_loaded(card->background)) return;
    // Reset before registering, so a run that starts after an earlier run was cut short still
    // begins at entry 0.
    card->shift_step = 0;
    anim_image_set_frame_callback(card->background, FIRST_SHIFT_FRAME, on_wave_frame, card);
    widget_set_visible(anim_image_get_base(card->background), true);
    AnimImageRange range = anim_image_get_range(card->background);
    // Keeps the current range's end and restarts at frame 0 immediately, playing once.
    anim_image_set_range(card->background, 0, range.end_idx, false, false);
}
