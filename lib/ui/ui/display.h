// Displays: one full-frame buffer in direct render mode, four layers, dirty areas redrawn on a
// refresh period, and a flush callback that receives the whole buffer.
#pragma once

#include <cstdint>

#include "ui/obj.h"
#include "ui/types.h"

struct ui_theme;
struct ui_timer;

constexpr uint32_t UI_REFRESH_PERIOD_MS = 16;
constexpr uint32_t UI_INV_AREAS_MAX = 16;

using ui_flush_cb = void (*)(ui_display* disp, const ui_area& area, uint8_t* buf);
// Called after a refresh has drawn and flushed the display.
using ui_refreshed_cb = void (*)(ui_display* disp, void* user_data);

struct ui_display {
    int32_t width, height;
    ui_cf cf;
    uint8_t* buf;
    uint32_t stride;
    ui_flush_cb flush_cb;
    void* user_data;
    ui_theme* theme;
    ui_obj* layer_bottom;
    ui_obj* screen;
    ui_obj* layer_top;
    ui_obj* layer_sys;
    ui_timer* refr_timer;
    ui_area inv_areas[UI_INV_AREAS_MAX];
    uint32_t inv_count;
    uint32_t refresh_count;
    bool layout_dirty;
    bool rendering;
    bool flushing;
    ui_display* next;
    ui_refreshed_cb refreshed_cb;
    void* refreshed_user_data;
};

// Creates a display of the given size and format (RGB888 or L8) with its refresh timer.
ui_display* ui_display_create(int32_t width, int32_t height, ui_cf cf);
void ui_display_delete(ui_display* disp);
// The caller-owned frame buffer: at least stride * height bytes.
void ui_display_set_buffer(ui_display* disp, uint8_t* buf, uint32_t size);
uint32_t ui_display_buffer_size(const ui_display* disp);
void ui_display_set_flush_cb(ui_display* disp, ui_flush_cb cb);
void ui_display_set_user_data(ui_display* disp, void* data);
// One listener per display for "a refresh has just been flushed" (null removes it); it runs on
// the thread that refreshes, after the flush callback.
void ui_display_set_refreshed_cb(ui_display* disp, ui_refreshed_cb cb, void* user_data);
void* ui_display_get_user_data(const ui_display* disp);
void ui_display_set_theme(ui_display* disp, ui_theme* theme);
ui_theme* ui_display_get_theme(const ui_display* disp);

ui_obj* ui_display_get_layer_sys(ui_display* disp);
ui_obj* ui_display_get_layer_top(ui_display* disp);
ui_obj* ui_display_get_screen_active(ui_display* disp);
ui_obj* ui_display_get_layer_bottom(ui_display* disp);
// A new screen not yet shown, and showing one (the old screen stays alive).
ui_obj* ui_screen_create(ui_display* disp);
void ui_screen_load(ui_obj* screen);

// Marks an area for redraw (clipped to the display; merged when the list is full).
void ui_display_invalidate(ui_display* disp, const ui_area& area);
void ui_display_invalidate_all(ui_display* disp);
bool ui_display_is_dirty(const ui_display* disp);
// Updates the layout and redraws the dirty areas now, then flushes. Returns true if it drew.
bool ui_display_refresh(ui_display* disp);
uint32_t ui_display_get_refresh_count(const ui_display* disp);

// The first display created (the default for new screens).
ui_display* ui_display_get_default();
