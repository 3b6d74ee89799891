/*
 * Implements the transition overlay as a toolkit object class whose constructor builds three
 * full-display children and whose public calls drive them. Show captures the display into the copy
 * and makes the overlay visible; start then runs either a colour fade, or a mask playback beside a
 * linear timing animation, plus an optional press animation, each timed animation using the
 * overlay object as its variable. The playing flag blocks a second start and is cleared by show
 * and by finish. Finish is reached from the colour's end, the mask's end, the timing's end when no
 * mask plays, reset and a preset change. A preset must be set, and show called, before start does
 * anything.
 */
#include "main/vesk/widgets/transition_overlay.h"

#include <cstring>

#include "applications/services/gui/modules/anim_image.h"
#include "applications/services/gui/modules/snap_image.h"
#include "mirt/core/check.h"
#include "ui/anim.h"
#include "ui/display.h"

// Children, bottom to top: the copy of the frame, the colour layer, the mask. The overlay's own
// animations (colour, timing, press) all animate the overlay object, so deleting the overlay or
// `ui_anim_delete(overlay, nullptr)` ends them together.
struct TransitionOverlay : Widget {
    SnapImage* snapshot;
    Widget* color_layer;
    AnimImage* mask;
    const TransitionOverlayPreset* preset;
    const char* mask_path;  // the file loaded into `mask` (the preset's pointer)
    // Widget moved with the copy by the press effect; null moves only the copy. Not owned: the
    // destructor only puts it back at y 0.
    Widget* pressed;
    // Set by start and cleared by finish or show; start is ignored while it is set.
    bool playing;
};

namespace {

// Colour opacity and timing value meaning the display is fully covered; reaching it hides the
// copy, so the falling half uncovers the rebuilt scene.
constexpr ui_opa kFullCover = 255;

// Recovers the overlay from an animation variable or a callback context through its base object
// type.
TransitionOverlay* self(void* var) {
    return static_cast<TransitionOverlay*>(static_cast<ui_obj*>(var));
}

// Normal is also the fallback for any other value; set_preset rejects out-of-range modes
// beforehand.
ui_blend to_ui_blend(TransitionOverlayBlendMode mode) {
    switch (mode) {
        case TransitionOverlayBlendModeMultiply:
            return ui_blend::Multiply;
        case TransitionOverlayBlendModeAdd:
            return ui_blend::Additive;
        default:
            return ui_blend::Normal;
    }
}

// Applies the press animation's current y to the copy and, when set, the pressed widget, so both
// move together; 0 restores them.
void set_press_offset(TransitionOverlay* overlay, int32_t y) {
    widget_set_pos_y(snap_image_get_base(overlay->snapshot), y);
    if (overlay->pressed) widget_set_pos_y(overlay->pressed, y);
}

void hide_snapshot(TransitionOverlay* overlay) {
    widget_set_visible(snap_image_get_base(overlay->snapshot), false);
}

// Stops every animation and hides the overlay; the copy is made visible for the next time.
void finish(TransitionOverlay* overlay) {
    // Deleting every animation whose variable is the overlay stops colour, timing and press
    // together; the mask runs its own playback and is stopped separately.
    ui_anim_delete(overlay, nullptr);
    anim_image_stop(overlay->mask);
    // Returns the copy and the pressed widget to y 0 in case a press was cut short.
    set_press_offset(overlay, 0);
    widget_set_visible(snap_image_get_base(overlay->snapshot), true);
    widget_set_visible(overlay->color_layer, false);
    widget_set_visible(anim_image_get_base(overlay->mask), false);
    widget_set_visible(overlay, false);
    overlay->playing = false;
}

// Drives the colour layer's opacity from 0 up to 255 and back down. With in_ms 200 and out_ms 300,
// the copy vanishes at 200 ms and the scene is uncovered over the last 300 ms.
void color_exec(void* var, int32_t value) {
    TransitionOverlay* overlay = self(var);
    ui_obj_set_style_num(overlay->color_layer, UI_PROP_BG_OPA, value);
    if (value >= kFullCover) hide_snapshot(overlay);
}

// Mask transitions only use the moment this reaches 255, at the end of in_ms, to hide the copy
// beneath the mask.
void timing_exec(void* var, int32_t value) {
    if (value >= kFullCover) hide_snapshot(self(var));
}

void press_exec(void* var, int32_t value) {
    set_press_offset(self(var), value);
}

// A colour transition ends once the fade back out has finished.
void on_color_done(ui_anim* anim) {
    finish(self(anim->var));
}

// The timing ends the transition only when there is no mask animation to wait for (its file
// could not be loaded); otherwise the mask's end does.
void on_timing_done(ui_anim* anim) {
    TransitionOverlay* overlay = self(anim->var);
    if (!anim_image_is_playing(overlay->mask)) finish(overlay);
}

// Registered in the constructor as the mask's completion callback, with the overlay as context.
void on_mask_done(void* context) {
    finish(static_cast<TransitionOverlay*>(context));
}

// Value 0 to 255 in `in_ms`, back in `out_ms`, on `path`.
void run(TransitionOverlay* overlay, ui_anim_exec_cb exec, ui_anim_path_cb path, int32_t end,
         uint32_t in_ms, uint32_t out_ms, ui_anim_ready_cb ready) {
    ui_anim anim;
    ui_anim_init(&anim);
    anim.var = overlay;
    anim.exec_cb = exec;
    anim.path_cb = path;
    anim.ready_cb = ready;
    anim.start_value = 0;
    anim.end_value = end;
    anim.duration = in_ms;
    anim.playback_duration = out_ms;
    ui_anim_start(&anim);
}

void start_color(TransitionOverlay* overlay, const TransitionOverlayPreset& preset) {
    Widget* layer = overlay->color_layer;
    widget_set_background_color(layer, Color{preset.color.b, preset.color.g, preset.color.r, 0});
    widget_set_blend_mode(layer, to_ui_blend(preset.blend_mode));
    widget_set_visible(layer, true);
    run(overlay, color_exec, ui_anim_path_ease_in_out, kFullCover, preset.timings.in_ms,
        preset.timings.out_ms, on_color_done);
}

// The mask is shown and played only if its file loaded. The timing animation runs either way, so
// the copy is still hidden after in_ms, and on_timing_done ends the transition when no mask is
// playing.
void start_mask(TransitionOverlay* overlay, const TransitionOverlayPreset& preset) {
    // Normal blending on a mask preset is already fatal in set_preset; this check repeats it at
    // start.
    mirt_check(preset.blend_mode != TransitionOverlayBlendModeNormal);
    AnimImage* mask = overlay->mask;
    widget_set_blend_mode(anim_image_get_base(mask), to_ui_blend(preset.blend_mode));
    if (anim_image_is_loaded(mask)) {
        widget_set_visible(anim_image_get_base(mask), true);
        // Plays every frame once, from the first to the last; a 24-frame file plays frames 0 to
        // 23.
        anim_image_set_range(mask, 0, anim_image_get_frame_count(mask) - 1, false, false);
    }
    run(overlay, timing_exec, ui_anim_path_linear, kFullCover, preset.timings.in_ms,
        preset.timings.out_ms, on_timing_done);
}

// A plain widget covering the whole display from its top-left corner.
Widget* full_display_child(Widget* parent, const ui_display* display) {
    Widget* child = widget_alloc(parent);
    widget_set_size(child, display->width, display->height);
    widget_set_pos(child, 0, 0);
    return child;
}

// Sizes the overlay to its display and creates the children in the order copy, colour layer, mask.
// The overlay, the colour layer and the mask start hidden.
void constructor(ui_obj* obj) {
    auto* overlay = static_cast<TransitionOverlay*>(obj);
    const ui_display* display = ui_obj_get_display(overlay);
    widget_set_size(overlay, display->width, display->height);
    widget_set_pos(overlay, 0, 0);
    widget_set_background_color(overlay, Color{0, 0, 0, 0});
    overlay->snapshot = snap_image_alloc(overlay);
    widget_set_size(snap_image_get_base(overlay->snapshot), display->width, display->height);
    widget_set_pos(snap_image_get_base(overlay->snapshot), 0, 0);
    overlay->color_layer = full_display_child(overlay, display);
    widget_set_visible(overlay->color_layer, false);
    overlay->mask = anim_image_alloc(overlay);
    widget_set_pos(anim_image_get_base(overlay->mask), 0, 0);
    widget_set_visible(anim_image_get_base(overlay->mask), false);
    anim_image_set_completed_callback(overlay->mask, on_mask_done, overlay);
    widget_set_visible(overlay, false);
}

// The overlay's animations point at it, so they are deleted before it goes. The pressed widget is
// put back at y 0 in case a press was under way.
void destructor(ui_obj* obj) {
    auto* overlay = static_cast<TransitionOverlay*>(obj);
    ui_anim_delete(overlay, nullptr);
    if (overlay->pressed) widget_set_pos_y(overlay->pressed, 0);
}

}  // namespace

const ui_class transition_overlay_lvgl_class =
    widget_class("transition_overlay", sizeof(TransitionOverlay), constructor, destructor);

TransitionOverlay* transition_overlay_alloc(Widget* parent) {
    return static_cast<TransitionOverlay*>(
        widget_alloc_class(&transition_overlay_lvgl_class, parent));
}

void transition_overlay_free(TransitionOverlay* overlay) {
    mirt_check(overlay);
    widget_free(overlay);
}

Widget* transition_overlay_get_base(TransitionOverlay* overlay) {
    mirt_check(overlay);
    return overlay;
}

void transition_overlay_set_preset(TransitionOverlay* overlay,
                                   const TransitionOverlayPreset* preset) {
    mirt_check(overlay && preset);
    // The enums are unsigned, so one upper bound per field covers the whole range.
    mirt_check(preset->type <= TransitionOverlayTypeMask &&
               preset->blend_mode <= TransitionOverlayBlendModeAdd &&
               preset->effect <= TransitionOverlayEffectPress);
    if (preset->type == TransitionOverlayTypeMask) {
        mirt_check(preset->blend_mode != TransitionOverlayBlendModeNormal && preset->mask_path);
    }
    // A transition under way is ended, and the overlay hidden, before the preset changes.
    if (overlay->playing) finish(overlay);
    overlay->preset = preset;
    if (preset->type != TransitionOverlayTypeMask) return;
    // The file is reloaded only when the path text differs or the last load failed. Two presets
    // naming the same file keep the loaded mask, and so does a colour preset set between them.
    if (overlay->mask_path == nullptr || strcmp(overlay->mask_path, preset->mask_path) != 0 ||
        !anim_image_is_loaded(overlay->mask)) {
        anim_image_set_source(overlay->mask, preset->mask_path);
        overlay->mask_path = preset->mask_path;
    }
    // Loaded or not, the mask is stopped so it stays at rest until start.
    anim_image_stop(overlay->mask);
}

void transition_overlay_set_pressed_widget(TransitionOverlay* overlay, Widget* widget) {
    mirt_check(overlay);
    overlay->pressed = widget;
}

// Does the same work as finish, except that the overlay ends up visible and the copy is
// recaptured. It also rewinds the mask, so the next start plays from frame 0.
void transition_overlay_show(TransitionOverlay* overlay) {
    mirt_check(overlay);
    ui_anim_delete(overlay, nullptr);
    anim_image_stop(overlay->mask);
    anim_image_rewind(overlay->mask);
    overlay->playing = false;
    set_press_offset(overlay, 0);
    snap_image_capture_display(overlay->snapshot);
    widget_set_visible(snap_image_get_base(overlay->snapshot), true);
    widget_set_visible(overlay->color_layer, false);
    widget_set_visible(anim_image_get_base(overlay->mask), false);
    widget_set_visible(overlay, true);
}

void transition_overlay_start(TransitionOverlay* overlay) {
    mirt_check(overlay);
    // A start without a prior show, or a second start while playing, is ignored. The preset is
    // checked only after this, so it may be unset while the overlay is hidden.
    if (!widget_is_visible(overlay) || overlay->playing) return;
    mirt_check(overlay->preset);
    const TransitionOverlayPreset& preset = *overlay->preset;
    overlay->playing = true;
    if (preset.type == TransitionOverlayTypeColor) {
        start_color(overlay, preset);
    } else {
        start_mask(overlay, preset);
    }
    // The press goes 3 px down during in_ms and back during another in_ms, whatever out_ms is.
    // With in_ms 200 it is deepest at 200 ms and back at 400 ms, unless finish ends it earlier.
    if (preset.effect == TransitionOverlayEffectPress) {
        run(overlay, press_exec, ui_anim_path_ease_in, TRANSITION_OVERLAY_PRESS_PX,
            preset.timings.in_ms, preset.timings.in_ms, nullptr);
    }
}

void transition_overlay_reset(TransitionOverlay* overlay) {
    mirt_check(overlay);
    finish(overlay);
}

// Stays true after start until the transition finishes or reset is called.
bool transition_overlay_is_shown(const TransitionOverlay* overlay) {
    mirt_check(overlay);
    return widget_is_visible(overlay);
}

bool transition_overlay_is_playing(const TransitionOverlay* overlay) {
    mirt_check(overlay);
    return overlay->playing;
}
