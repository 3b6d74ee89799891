// Displays: layers, dirty areas, refresh and flush.
#include "ui/display.h"

#include <cstring>

#include "src/internal.h"
#include "ui/hooks.h"
#include "ui/theme.h"
#include "ui/timer.h"

using namespace ui_internal;

namespace {

// Each display's refresh timer redraws it through the display pointer stored as the timer's user
// data.
void refr_timer_cb(ui_timer* t) {
    ui_display_refresh(static_cast<ui_display*>(t->user_data));
}

}  // namespace

namespace ui_internal {

// Roots are bare base objects sized to the whole display and flagged as roots; the layout flag
// makes the next refresh lay them out.
ui_obj* create_root(ui_display* disp) {
    ui_obj* obj = static_cast<ui_obj*>(ui_malloc(sizeof(ui_obj)));
    obj->cls = &ui_obj_class;
    obj->disp = disp;
    obj->flags = UI_OBJ_FLAG_CLICKABLE | UI_OBJ_FLAG_SCROLLABLE | UI_OBJ_FLAG_ROOT;
    obj->scrollbar_mode = ui_scrollbar_mode::Auto;
    obj->coords = ui_area{0, 0, disp->width - 1, disp->height - 1};
    ui_obj_set_size(obj, disp->width, disp->height);
    disp->layout_dirty = true;
    return obj;
}

}  // namespace ui_internal

ui_display* ui_display_create(int32_t width, int32_t height, ui_cf cf) {
    UI_CHECK(width > 0 && height > 0);
    // Only RGB888 (3 bytes) and L8 (1 byte) displays exist, and stride has no row padding.
    UI_CHECK(cf == ui_cf::RGB888 || cf == ui_cf::L8);
    ui_display* d = static_cast<ui_display*>(ui_malloc(sizeof(ui_display)));
    d->width = width;
    d->height = height;
    d->cf = cf;
    d->stride = uint32_t(width) * (cf == ui_cf::RGB888 ? 3 : 1);
    // first display becomes the default: append at the end of the list
    ui_display** tail = &globals().displays;
    while (*tail) tail = &(*tail)->next;
    *tail = d;
    d->layer_bottom = create_root(d);
    d->screen = create_root(d);
    d->layer_top = create_root(d);
    d->layer_sys = create_root(d);
    // No buffer is set yet, so refreshes draw nothing until ui_display_set_buffer.
    d->refr_timer = ui_timer_create(refr_timer_cb, UI_REFRESH_PERIOD_MS, d);
    ui_display_invalidate_all(d);
    return d;
}

void ui_display_delete(ui_display* d) {
    for (ui_display** p = &globals().displays; *p; p = &(*p)->next) {
        if (*p == d) {
            *p = d->next;
            break;
        }
    }
    ui_timer_delete(d->refr_timer);
    // Roots are deleted top layer first, each detached from the display so deleting its objects
    // adds no dirty areas.
    for (ui_obj* root : {d->layer_sys, d->layer_top, d->screen, d->layer_bottom}) {
        if (!root) continue;
        root->disp = nullptr;  // no invalidation while tearing down
        ui_obj_delete(root);
    }
    ui_free(d);
}

void ui_display_set_buffer(ui_display* d, uint8_t* buf, uint32_t size) {
    // The buffer must hold height rows of stride bytes: a 160x80 L8 display needs 12,800.
    UI_CHECK(buf && size >= ui_display_buffer_size(d));
    d->buf = buf;
    ui_display_invalidate_all(d);
}
uint32_t ui_display_buffer_size(const ui_display* d) {
    return d->stride * uint32_t(d->height);
}
void ui_display_set_refreshed_cb(ui_display* d, ui_refreshed_cb cb, void* user_data) {
    d->refreshed_cb = cb;
    d->refreshed_user_data = user_data;
}

void ui_display_set_flush_cb(ui_display* d, ui_flush_cb cb) {
    d->flush_cb = cb;
}
void ui_display_set_user_data(ui_display* d, void* data) {
    d->user_data = data;
}
void* ui_display_get_user_data(const ui_display* d) {
    return d->user_data;
}

void ui_display_set_theme(ui_display* d, ui_theme* theme) {
    d->theme = theme;
    if (d->screen) ui_theme_apply(d->screen);
}
ui_theme* ui_display_get_theme(const ui_display* d) {
    return d->theme;
}

ui_obj* ui_display_get_layer_sys(ui_display* d) {
    return d->layer_sys;
}
ui_obj* ui_display_get_layer_top(ui_display* d) {
    return d->layer_top;
}
ui_obj* ui_display_get_screen_active(ui_display* d) {
    return d->screen;
}
ui_obj* ui_display_get_layer_bottom(ui_display* d) {
    return d->layer_bottom;
}

ui_obj* ui_screen_create(ui_display* d) {
    ui_obj* scr = create_root(d);
    ui_theme_apply(scr);
    return scr;
}

// Only a root created for a display can be loaded; the previous screen is not deleted here.
void ui_screen_load(ui_obj* scr) {
    UI_CHECK(scr && !scr->parent && scr->disp);
    ui_display* d = scr->disp;
    d->screen = scr;
    d->layout_dirty = true;
    ui_display_invalidate_all(d);
}

// Ignored while rendering. Otherwise the area is clipped to the display, then dropped if a stored
// area contains it, or merged into the first stored area whose union with it is no larger than the
// two apart: {0,0,9,9} and {10,0,19,9} join into {0,0,19,9}, while far-apart squares stay
// separate. When the list is full, everything collapses into one bounding box.
void ui_display_invalidate(ui_display* d, const ui_area& area) {
    if (d->rendering) return;
    ui_area a;
    if (!ui_area_intersect(&a, area, ui_area{0, 0, d->width - 1, d->height - 1})) return;
    for (uint32_t i = 0; i < d->inv_count; i++) {
        if (ui_area_contains(d->inv_areas[i], a)) return;
        ui_area j = ui_area_join(d->inv_areas[i], a);
        if (ui_area_size(j) <= ui_area_size(d->inv_areas[i]) + ui_area_size(a)) {
            d->inv_areas[i] = j;
            return;
        }
    }
    if (d->inv_count == UI_INV_AREAS_MAX) {
        for (uint32_t i = 1; i < d->inv_count; i++)
            d->inv_areas[0] = ui_area_join(d->inv_areas[0], d->inv_areas[i]);
        d->inv_areas[0] = ui_area_join(d->inv_areas[0], a);
        d->inv_count = 1;
        return;
    }
    d->inv_areas[d->inv_count++] = a;
}

// Dropping the stored areas first leaves exactly one area, the whole screen.
void ui_display_invalidate_all(ui_display* d) {
    d->inv_count = 0;
    ui_display_invalidate(d, ui_area{0, 0, d->width - 1, d->height - 1});
}

bool ui_display_is_dirty(const ui_display* d) {
    return d->inv_count > 0 || d->layout_dirty;
}

// Layout runs even without a buffer; drawing needs both a buffer and dirty areas. Each area is
// cleared to black, then all four roots are drawn bottom to top clipped to it. The flush callback
// gets the bounding box of all drawn areas.
bool ui_display_refresh(ui_display* d) {
    if (d->layout_dirty) layout_display(d);
    if (!d->inv_count || !d->buf) return false;
    d->rendering = true;
    // Starting from the first area means the first join leaves total unchanged.
    ui_area total = d->inv_areas[0];
    for (uint32_t i = 0; i < d->inv_count; i++) {
        const ui_area& a = d->inv_areas[i];
        total = ui_area_join(total, a);
        ui_draw_ctx ctx{d->buf, d->stride, d->cf, 0, 0, a, ui_blend::Normal};
        // the display background under all layers is black
        ui_rect_dsc bg;
        bg.bg_color = UI_COLOR_BLACK;
        ui_draw_rect(&ctx, a, bg);
        for (ui_obj* root : {d->layer_bottom, d->screen, d->layer_top, d->layer_sys})
            if (root) draw_obj_tree(root, &ctx);
    }
    d->inv_count = 0;
    d->rendering = false;
    d->refresh_count++;
    if (d->flush_cb) d->flush_cb(d, total, d->buf);
    if (d->refreshed_cb) d->refreshed_cb(d, d->refreshed_user_data);
    return true;
}

uint32_t ui_display_get_refresh_count(const ui_display* d) {
    return d->refresh_count;
}

// The default is the head of the list, which is the first display created.
ui_display* ui_display_get_default() {
    return globals().displays;
}
