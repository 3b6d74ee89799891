// The status bar's widgets: the icon column at the right edge of the back display and the
// battery indicator at its bottom. Every function here runs with the GUI lock held.
#include "mirt/core/check.h"
#include "status_bar_i.h"
#include "status_bar_icons.h"
#include "ui/bar.h"
#include "ui/font.h"
#include "ui/image.h"
#include "ui/label.h"

namespace {

// The column is 12 px wide and the battery outline is 8 x 18 px.
constexpr int32_t kColumnWidth = 12;
constexpr int32_t kColumnPadTop = 2;
constexpr int32_t kColumnPadBottom = 1;
constexpr int32_t kColumnSpacing = 3;
constexpr int32_t kBatteryWidth = 8;
constexpr int32_t kBatteryHeight = 18;
constexpr int32_t kBatteryPadTop = 3;
constexpr int32_t kBatteryPadBottom = 2;
constexpr int32_t kBatteryPadLeft = 2;
constexpr int32_t kBatteryPadRight = 2;

// A container that only places its children: no scrolling, no clicks.
ui_obj* container(ui_obj* parent) {
    ui_obj* obj = ui_obj_create(parent);
    ui_obj_remove_flag(obj, UI_OBJ_FLAG_SCROLLABLE | UI_OBJ_FLAG_CLICKABLE);
    ui_obj_set_style_pad(obj, 0, 0, 0, 0);
    return obj;
}

ui_obj* image(ui_obj* parent, const char* source) {
    ui_obj* img = ui_image_create(parent);
    ui_obj_remove_flag(img, UI_OBJ_FLAG_SCROLLABLE | UI_OBJ_FLAG_CLICKABLE);
    ui_image_set_src(img, source);
    return img;
}

void set_hidden(ui_obj* obj, bool hidden) {
    if (hidden) {
        ui_obj_add_flag(obj, UI_OBJ_FLAG_HIDDEN);
    } else {
        ui_obj_remove_flag(obj, UI_OBJ_FLAG_HIDDEN);
    }
}

}  // namespace

void status_bar_build(StatusBar* bar, ui_obj* root, bool usb_connected, float volume) {
    ui_obj* layout = container(root);
    // Full height of the root, pinned to the middle of its right edge.
    ui_obj_set_size(layout, kColumnWidth, ui_pct(100));
    ui_obj_align(layout, ui_align::RightMid, 0, 0);
    ui_obj_set_flex_flow(layout, ui_flex_flow::Column);
    // Icons stack from the top and are centred across the column.
    ui_obj_set_flex_align(layout, ui_flex_place::Start, ui_flex_place::Center);
    ui_obj_set_style_pad(layout, 0, 0, kColumnPadTop, kColumnPadBottom);
    ui_obj_set_style_num(layout, UI_PROP_PAD_ROW, kColumnSpacing);
    bar->layout = layout;

    // The BLE icon is always shown, because nothing in these files hides it.
    bar->ble_status_indicator.image = image(layout, STATUS_BAR_BLE_IMAGE);

    // Created with no source and hidden. The first queued Wi-Fi state gives it a picture, and the
    // null source matches the null that an unknown state maps to.
    bar->wifi_status_indicator.image = ui_image_create(layout);
    ui_obj_add_flag(bar->wifi_status_indicator.image, UI_OBJ_FLAG_HIDDEN);
    bar->wifi_status_indicator.source = nullptr;

    bar->audio_status_indicator.image = image(layout, status_bar_sound_image(volume));

    bar->usb_status_indicator.image = image(layout, STATUS_BAR_USB_IMAGE);
    set_hidden(bar->usb_status_indicator.image, !usb_connected);

    status_bar_battery_build(&bar->battery_status_indicator, layout);
}

void status_bar_show_wifi(StatusBar* bar, WifiState state) {
    StatusBarWifiIndicator* wifi = &bar->wifi_status_indicator;
    const char* source = status_bar_wifi_image(state);
    // Comparing pointers works because status_bar_wifi_image returns the same constants each time.
    // A repeated state leaves the widget untouched.
    if (source == wifi->source) return;
    wifi->source = source;
    // When hiding, the old picture is left in place, since it is not drawn anyway.
    if (source) ui_image_set_src(wifi->image, source);
    set_hidden(wifi->image, source == nullptr);
}

void status_bar_show_volume(StatusBar* bar, float volume) {
    // Sets the source on every call, even when the image is unchanged.
    ui_image_set_src(bar->audio_status_indicator.image, status_bar_sound_image(volume));
}

void status_bar_show_usb(StatusBar* bar, bool connected) {
    set_hidden(bar->usb_status_indicator.image, !connected);
}

void status_bar_battery_build(StatusBarBatteryIndicator* battery, ui_obj* parent) {
    ui_obj* root = container(parent);
    // Taken out of the column's flex flow so the alignment below can pin the battery to the
    // bottom.
    ui_obj_add_flag(root, UI_OBJ_FLAG_IGNORE_LAYOUT);
    ui_obj_set_size(root, kColumnWidth, UI_SIZE_CONTENT);
    ui_obj_align(root, ui_align::BottomMid, 0, 0);
    ui_obj_set_flex_flow(root, ui_flex_flow::Column);
    ui_obj_set_flex_align(root, ui_flex_place::Start, ui_flex_place::Center);
    ui_obj_set_style_num(root, UI_PROP_PAD_ROW, 1);
    battery->root = root;

    // The bar fills the outline's inside: 3 pixels from the top (the terminal), 2 elsewhere.
    // The image draws its picture in its content box, so the insets are the bar's position.
    battery->battery = image(root, STATUS_BAR_BATTERY_IMAGE);
    ui_obj_set_size(battery->battery, kBatteryWidth, kBatteryHeight);

    battery->bar = ui_bar_create(battery->battery);
    ui_obj_set_pos(battery->bar, kBatteryPadLeft, kBatteryPadTop);
    // The bar is 8 - 2 - 2 = 4 px wide and 18 - 3 - 2 = 13 px tall.
    ui_obj_set_size(battery->bar, kBatteryWidth - kBatteryPadLeft - kBatteryPadRight,
                    kBatteryHeight - kBatteryPadTop - kBatteryPadBottom);
    ui_bar_set_range(battery->bar, 0, 100);
    // Only the indicator part is styled white and fully opaque.
    ui_obj_set_style_color(battery->bar, UI_PROP_BG_COLOR, UI_COLOR_WHITE, UI_PART_INDICATOR);
    ui_obj_set_style_num(battery->bar, UI_PROP_BG_OPA, 255, UI_PART_INDICATOR);

    battery->charging = image(battery->battery, STATUS_BAR_CHARGING_IMAGE);
    // The charging mark is centred over the bar inside the outline.
    ui_obj_align(battery->charging, ui_align::Center, 0, 0);
    ui_obj_add_flag(battery->charging, UI_OBJ_FLAG_HIDDEN);

    battery->error = image(battery->battery, STATUS_BAR_ERROR_IMAGE);
    ui_obj_align(battery->error, ui_align::Center, 0, 0);
    // The service clears the error state at start and never sets it.
    status_bar_battery_set_error(battery, false);

    battery->percent = ui_label_create(root);
    ui_obj_set_style_font(battery->percent, &ui_font_tiny5_8);
    ui_obj_set_style_color(battery->percent, UI_PROP_TEXT_COLOR, UI_COLOR_WHITE);
    // The font's digits are 3 pixels wide on a 5-pixel advance: one pixel less between them
    // keeps "100" inside the 12-pixel column.
    ui_obj_set_style_num(battery->percent, UI_PROP_TEXT_LETTER_SPACE, -1);
    // Shows 0 until the service sets the real charge.
    status_bar_battery_set_charge(battery, 0);
}

void status_bar_battery_set_charge(StatusBarBatteryIndicator* battery, uint8_t percent) {
    // Requires status_bar_battery_build to have run first.
    mirt_check(battery->bar);
    ui_bar_set_value(battery->bar, percent);
    // The label shows the bare number, for example "100" with no percent sign.
    ui_label_set_text_fmt(battery->percent, "%u", unsigned(percent));
}

void status_bar_battery_set_charging(StatusBarBatteryIndicator* battery, bool charging) {
    set_hidden(battery->charging, !charging);
}

void status_bar_battery_set_error(StatusBarBatteryIndicator* battery, bool error) {
    set_hidden(battery->error, !error);
    // The error mark and the bar are never both visible.
    set_hidden(battery->bar, error);
}
