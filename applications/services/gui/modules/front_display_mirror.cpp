/*
 * Builds a widget that opens the GUI record at alloc and creates an image whose descriptor points
 * straight at the front display's frame buffer, scaled and centred. A timer with period 0 compares
 * the front display's refresh count with the last one seen and invalidates the image once at least
 * two new refreshes have passed, counting each redraw. The destructor deletes the timer and closes
 * the record only if they were set.
 */
#include "front_display_mirror.h"

#include "gui/gui_i.h"
#include "mirt/core/check.h"
#include "mirt/core/record.h"
#include "ui/display.h"
#include "ui/image.h"
#include "ui/timer.h"

struct DisplayMirror : Widget {
    ui_obj* image;
    ui_image_dsc frame;  // the front display's own frame buffer, read in place
    ui_display* front;
    ui_timer* timer;
    uint32_t seen_refreshes;
    uint32_t redraws;
};

namespace {

// Re-draw after every second refresh of the front display.
constexpr uint32_t REFRESHES_PER_REDRAW = 2;

// Runs at every pass of the toolkit's timers (the GUI tick), after or before the front
// display's own refresh timer.
void on_timer(ui_timer* timer) {
    auto* mirror = static_cast<DisplayMirror*>(timer->user_data);
    const uint32_t refreshes = ui_display_get_refresh_count(mirror->front);
    // Unsigned subtraction survives counter wrap: seen = 0xFFFFFFFF and refreshes = 1 give 2, so a
    // redraw happens. If three refreshes pass between checks, there is a single redraw and the
    // counter catches up.
    if (refreshes - mirror->seen_refreshes < REFRESHES_PER_REDRAW) return;
    mirror->seen_refreshes = refreshes;
    mirror->redraws++;
    // No pixels are copied; the invalidate makes the image redraw from the front buffer in place.
    ui_obj_invalidate(mirror->image);
}

void mirror_destructor(ui_obj* obj) {
    auto* mirror = static_cast<DisplayMirror*>(obj);
    if (mirror->timer) ui_timer_delete(mirror->timer);
    if (mirror->front) mirt_record_close(GUI_RECORD);
}

}  // namespace

const ui_class front_display_mirror_lvgl_class =
    widget_class("front_display_mirror", sizeof(DisplayMirror), nullptr, mirror_destructor);

DisplayMirror* display_mirror_alloc(Widget* parent) {
    auto* mirror =
        static_cast<DisplayMirror*>(widget_alloc_class(&front_display_mirror_lvgl_class, parent));
    ui_obj_remove_flag(mirror, UI_OBJ_FLAG_SCROLLABLE);
    // The record stays open for the widget's lifetime; the destructor closes it.
    auto* gui = static_cast<Gui*>(mirt_record_open(GUI_RECORD));
    const GuiDisplay& front = gui->displays[GuiDisplayIdFront];
    mirror->front = front.display;
    // Format, size and stride come from the front display, so the descriptor matches its buffer
    // layout.
    mirror->frame = ui_image_dsc{
        .cf = front.display->cf,
        .w = uint16_t(front.display->width),
        .h = uint16_t(front.display->height),
        .stride = front.display->stride,
        .data = gui_display_get_frame_buffer(gui, GuiDisplayIdFront),
        .data_size = ui_display_buffer_size(front.display),
    };
    mirror->image = ui_image_create(mirror);
    ui_image_set_src_dsc(mirror->image, &mirror->frame);
    ui_image_set_scale(mirror->image, DISPLAY_MIRROR_SCALE);
    ui_obj_set_align(mirror, ui_align::Center);
    // Taking the current count as the baseline makes the first redraw wait for two refreshes after
    // alloc.
    mirror->seen_refreshes = ui_display_get_refresh_count(mirror->front);
    mirror->timer = ui_timer_create(on_timer, 0, mirror);
    return mirror;
}

void display_mirror_free(DisplayMirror* mirror) {
    widget_free(mirror);
}

Widget* display_mirror_get_base(DisplayMirror* mirror) {
    mirt_check(mirror);
    return mirror;
}

uint32_t display_mirror_get_redraw_count(const DisplayMirror* mirror) {
    mirt_check(mirror);
    return mirror->redraws;
}
