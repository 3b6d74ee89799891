/*
 * Builds a full-size overlay that, when shown, freezes the display's current frame into a blurred
 * and dimmed snapshot. Over that snapshot it plays a flash animation with additive blending, and
 * slides in a centred row of an icon and a "PAUSED" label whose icon blinks without end.
 * pause_overlay_show handles both directions. Showing captures the backdrop and loads the assets
 * only when the overlay was fully hidden, then play_entrance starts the flash, slide and blink.
 * Hiding starts an opacity fade whose ready callback, on_faded_out, calls finish_hiding to stop
 * everything and set the hidden flag. The shown field tracks the request and the hidden flag
 * tracks the screen, so during a fade-out the two differ.
 */
#include "pause_overlay.h"

#include "applications/services/gui/modules/anim_image.h"
#include "applications/services/gui/modules/image.h"
#include "applications/services/gui/modules/label.h"
#include "applications/services/gui/modules/snap_image.h"
#include "main/vesk/widgets/widget_anim.h"
#include "mirt/core/check.h"

struct PauseOverlay : Widget {
    SnapImage* backdrop;
    AnimImage* flash;
    Widget* row;
    Image* icon;
    Label* text;
    bool shown;  // shown and not fading out
};

namespace {

#define VESK_ASSETS "/ext/apps_assets/vesk/"
constexpr const char* FLASH_FILE = VESK_ASSETS "animations/transition_pause_72x16.anim";
constexpr const char* ICON_FILE = VESK_ASSETS "images/pause_5x5.bin";

constexpr uint8_t BLUR_STRENGTH = 255;
constexpr uint8_t DIM_STRENGTH = 160;
constexpr int32_t ROW_GAP = 2;
constexpr int32_t SLIDE_FROM_Y = -4;
constexpr int32_t SLIDE_TO_Y = -1;
constexpr uint32_t SLIDE_DELAY_MS = 83;
constexpr uint32_t SLIDE_MS = 333;
constexpr uint32_t BLINK_MS = 666;
constexpr uint32_t BLINK_PAUSE_MS = 416;
constexpr uint32_t FADE_OUT_MS = 200;

// Animation setter for the row's vertical offset; the animation passes the row as var.
void set_y(void* var, int32_t y) {
    ui_obj_set_y(static_cast<ui_obj*>(var), y);
}

// Everything that moves stops and the overlay is hidden.
void finish_hiding(PauseOverlay* overlay) {
    // A null callback removes every animation on the row and on the icon, so the slide and the
    // endless blink stop with the fade-out instead of running on while hidden.
    ui_anim_delete(overlay->row, nullptr);
    ui_anim_delete(image_get_base(overlay->icon), nullptr);
    anim_image_stop(overlay->flash);
    ui_obj_add_flag(overlay, UI_OBJ_FLAG_HIDDEN);
}

// Ready callback of the fade-out started in pause_overlay_show; var is the overlay itself, because
// that fade animates the overlay's own opacity.
void on_faded_out(ui_anim* a) {
    finish_hiding(static_cast<PauseOverlay*>(a->var));
}

void play_entrance(PauseOverlay* overlay) {
    if (anim_image_is_loaded(overlay->flash)) {
        // Plays every frame once from the first, each time the entrance plays, including a replay
        // during a fade-out; skipped when the file did not load.
        anim_image_set_range(overlay->flash, 0, anim_image_get_frame_count(overlay->flash) - 1,
                             false, false);
    }
    // Placed at the start offset now because the slide waits 83 ms before moving; otherwise the
    // row would sit where it last stopped during that delay.
    ui_obj_set_y(overlay->row, SLIDE_FROM_Y);
    ui_anim slide = vesk_widget_anim(overlay->row, set_y, SLIDE_FROM_Y, SLIDE_TO_Y, SLIDE_MS);
    slide.delay = SLIDE_DELAY_MS;
    ui_anim_start(&slide);
    Widget* icon = image_get_base(overlay->icon);
    // Starts the icon fully opaque, since a replayed entrance or one after a hide can find it left
    // mid-blink.
    vesk_widget_set_opa(icon, UI_OPA_COVER);
    ui_anim blink =
        vesk_widget_anim(icon, vesk_widget_set_opa, UI_OPA_COVER, UI_OPA_TRANSP, BLINK_MS);
    // One blink is 666 ms from opaque to clear and 666 ms back, then a 416 ms pause, so the cycle
    // repeats every 1748 ms.
    blink.playback_duration = BLINK_MS;
    blink.repeat_count = UI_ANIM_REPEAT_INFINITE;
    blink.repeat_delay = BLINK_PAUSE_MS;
    ui_anim_start(&blink);
}

void constructor(ui_obj* obj) {
    auto* overlay = static_cast<PauseOverlay*>(obj);
    ui_obj_remove_flag(overlay, UI_OBJ_FLAG_SCROLLABLE);
    ui_obj_set_size(overlay, ui_pct(100), ui_pct(100));
    ui_obj_add_flag(overlay, UI_OBJ_FLAG_HIDDEN);
    // The backdrop is the first child, so the flash and the row created after it come above it in
    // child order.
    overlay->backdrop = snap_image_alloc(overlay);
    snap_image_set_effect(overlay->backdrop, SnapImageEffectBlur, BLUR_STRENGTH);
    snap_image_set_effect(overlay->backdrop, SnapImageEffectDim, DIM_STRENGTH);
    overlay->flash = anim_image_alloc(overlay);
    // Additive blending adds the flash's colours onto the dimmed backdrop instead of covering it.
    widget_set_blend_mode(anim_image_get_base(overlay->flash), ui_blend::Additive);
    // A plain row sized to its content (a flex layout module would stretch its children).
    overlay->row = widget_alloc(overlay);
    ui_obj_set_size(overlay->row, UI_SIZE_CONTENT, UI_SIZE_CONTENT);
    ui_obj_set_flex_flow(overlay->row, ui_flex_flow::Row);
    ui_obj_set_style_num(overlay->row, UI_PROP_PAD_COLUMN, ROW_GAP);
    ui_obj_set_flex_align(overlay->row, ui_flex_place::Start, ui_flex_place::Center);
    widget_set_align(overlay->row, AlignCenter);
    overlay->icon = image_alloc(overlay->row);
    overlay->text = label_alloc(overlay->row);
    label_set_text(overlay->text, "PAUSED");
    label_set_text_color(overlay->text, color_hex_to_rgb(0xFFFFFF));
}

}  // namespace

const ui_class pause_overlay_lvgl_class =
    widget_class("pause_overlay", sizeof(PauseOverlay), constructor);

PauseOverlay* pause_overlay_alloc(Widget* parent) {
    return static_cast<PauseOverlay*>(widget_alloc_class(&pause_overlay_lvgl_class, parent));
}

void pause_overlay_free(PauseOverlay* overlay) {
    mirt_check(overlay);
    widget_free(overlay);
}

Widget* pause_overlay_get_base(PauseOverlay* overlay) {
    mirt_check(overlay);
    return overlay;
}

void pause_overlay_show(PauseOverlay* overlay, bool show) {
    mirt_check(overlay);
    // Repeated requests return here, so a second show does not restart the entrance and a second
    // hide does not restart the fade.
    if (show == overlay->shown) return;
    overlay->shown = show;
    if (!show) {
        // The hidden flag is set only at the end of this fade, by on_faded_out, which keeps
        // pause_overlay_is_visible true for the 200 ms.
        ui_anim fade = vesk_widget_anim(overlay, vesk_widget_set_opa, UI_OPA_COVER, UI_OPA_TRANSP,
                                        FADE_OUT_MS);
        fade.ready_cb = on_faded_out;
        ui_anim_start(&fade);
        return;
    }
    // Not hidden while shown was false means a fade-out is still running; the backdrop captured
    // earlier still matches the frame underneath, so it is kept.
    const bool fading = !ui_obj_has_flag(overlay, UI_OBJ_FLAG_HIDDEN);
    // Removing an unfinished fade-out keeps on_faded_out from hiding the overlay; opacity is then
    // reset because a fade or a finished hide left it below opaque.
    ui_anim_delete(overlay, vesk_widget_set_opa);
    vesk_widget_set_opa(overlay, UI_OPA_COVER);
    if (!fading) {
        // The display still holds the frame under the overlay: that becomes the backdrop.
        snap_image_capture_display(overlay->backdrop);
        // Loaded at the first showing (and again after a load that failed).
        if (!anim_image_is_loaded(overlay->flash))
            anim_image_set_source(overlay->flash, FLASH_FILE);
        // The icon source is set on every fresh showing, unlike the flash, which is kept once
        // loaded.
        image_set_source(overlay->icon, ICON_FILE);
        ui_obj_remove_flag(overlay, UI_OBJ_FLAG_HIDDEN);
    }
    play_entrance(overlay);
}

bool pause_overlay_is_visible(const PauseOverlay* overlay) {
    mirt_check(overlay);
    return !ui_obj_has_flag(overlay, UI_OBJ_FLAG_HIDDEN);
}
