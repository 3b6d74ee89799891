/*
 * Draws the desktop's transition on the front display's System layer. A black widget fades in
 * through its background opacity, and a multiply-blended mask animation plays one half of its
 * frames as the wipe, then hides itself. show_requested is the switch mark: show sets it and hide
 * clears it, whatever the type. Every widget and animation call is made under the GUI lock.
 */
#include "applications/services/desktop/desktop_overlay.h"

#include "applications/services/gui/gui.h"
#include "applications/services/gui/modules/anim_image.h"
#include "mirt/core/check.h"
#include "mirt/core/memmgr.h"
#include "ui/anim.h"

namespace {

// The area covered by the black widget, the size of the mask animation.
constexpr int32_t kFrontWidth = 72;
constexpr int32_t kFrontHeight = 16;
constexpr uint32_t kFadeMs = 100;
// Mask frames: the wipe towards the top, then the one towards the bottom.
constexpr uint32_t kUpFirst = 10, kUpLast = 19;
constexpr uint32_t kDownFirst = 0, kDownLast = 9;

}  // namespace

struct DesktopOverlay {
    Gui* gui;
    Widget* fade_out_widget;
    AnimImage* mask_anim_image;
    bool show_requested;
};

namespace {

// Serves both as the animation's exec callback and for direct resets. The value ranges from 0
// (transparent) to 255 (opaque).
void set_fade_opacity(void* var, int32_t value) {
    ui_obj_set_style_num(static_cast<Widget*>(var), UI_PROP_BG_OPA, value);
}

// GUI thread, lock held: the wipe has played.
void on_mask_done(void* context) {
    auto* overlay = static_cast<DesktopOverlay*>(context);
    widget_set_visible(anim_image_get_base(overlay->mask_anim_image), false);
}

}  // namespace

DesktopOverlay* desktop_overlay_alloc(Gui* gui) {
    mirt_check(gui);
    auto* overlay = static_cast<DesktopOverlay*>(mirt_malloc(sizeof(DesktopOverlay)));
    overlay->gui = gui;
    gui_lock(gui);
    Widget* root =
        gui_layer_get_root_widget(gui_get_layer(gui, GuiLayerIdSystem), GuiDisplayIdFront);
    overlay->fade_out_widget = widget_alloc(root);
    widget_set_size(overlay->fade_out_widget, kFrontWidth, kFrontHeight);
    widget_set_pos(overlay->fade_out_widget, 0, 0);
    // Only the background opacity style, driven by set_fade_opacity, makes it black.
    widget_set_background_color(overlay->fade_out_widget, Color{0, 0, 0, 0});
    widget_set_visible(overlay->fade_out_widget, false);

    overlay->mask_anim_image = anim_image_alloc(root);
    Widget* mask = anim_image_get_base(overlay->mask_anim_image);
    anim_image_set_source(overlay->mask_anim_image, DESKTOP_MASK_ANIMATION_PATH);
    // Loaded but stopped, so nothing plays until desktop_overlay_hide.
    anim_image_stop(overlay->mask_anim_image);
    anim_image_set_completed_callback(overlay->mask_anim_image, on_mask_done, overlay);
    widget_set_blend_mode(mask, ui_blend::Multiply);
    widget_set_pos(mask, 0, 0);
    widget_set_visible(mask, false);
    gui_unlock(gui);
    return overlay;
}

void desktop_overlay_free(DesktopOverlay* overlay) {
    mirt_check(overlay);
    gui_lock(overlay->gui);
    // The running fade is deleted before its widget is freed, so it cannot write to freed memory.
    ui_anim_delete(overlay->fade_out_widget, set_fade_opacity);
    anim_image_free(overlay->mask_anim_image);
    widget_free(overlay->fade_out_widget);
    gui_unlock(overlay->gui);
    mirt_free(overlay);
}

void desktop_overlay_show(DesktopOverlay* overlay, DesktopOverlayTransitionType type) {
    mirt_check(overlay && type <= DesktopOverlayTransitionTypeNone);
    if (type != DesktopOverlayTransitionTypeNone) {
        gui_lock(overlay->gui);
        Widget* fade = overlay->fade_out_widget;
        // A fade already running restarts from 0 instead of stacking a second animation on the
        // same widget.
        ui_anim_delete(fade, set_fade_opacity);
        set_fade_opacity(fade, 0);
        widget_set_visible(fade, true);
        ui_anim anim;
        ui_anim_init(&anim);
        anim.var = fade;
        anim.exec_cb = set_fade_opacity;
        anim.path_cb = ui_anim_path_ease_in_out;
        anim.start_value = 0;
        anim.end_value = 255;
        anim.duration = kFadeMs;
        ui_anim_start(&anim);
        gui_unlock(overlay->gui);
    }
    overlay->show_requested = true;
}

void desktop_overlay_hide(DesktopOverlay* overlay, DesktopOverlayTransitionType type) {
    mirt_check(overlay && type <= DesktopOverlayTransitionTypeNone);
    gui_lock(overlay->gui);
    // A fade still in progress is cut off and the black removed at once.
    ui_anim_delete(overlay->fade_out_widget, set_fade_opacity);
    widget_set_visible(overlay->fade_out_widget, false);
    if (type != DesktopOverlayTransitionTypeNone) {
        const bool up = type == DesktopOverlayTransitionTypeUp;
        widget_set_visible(anim_image_get_base(overlay->mask_anim_image), true);
        anim_image_set_range(overlay->mask_anim_image, up ? kUpFirst : kDownFirst,
                             up ? kUpLast : kDownLast, false, false);
        anim_image_start(overlay->mask_anim_image);
    }
    gui_unlock(overlay->gui);
    // Written outside the GUI lock; only the desktop thread reads it.
    overlay->show_requested = false;
}

bool desktop_overlay_is_switching(const DesktopOverlay* overlay) {
    mirt_check(overlay);
    return overlay->show_requested;
}
