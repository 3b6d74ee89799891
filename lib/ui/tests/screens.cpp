/*
 * Builds the two reference screens and the icons they use. test_icon fills five 12 x 12 one-bit
 * images into static arrays on its first call and returns descriptors pointing at them.
 * back_screen_build puts a 160 x 80 L8 display on the caller's buffer: a column holding a 12 px
 * navigation bar over a list that grows to fill the rest. The list has five rows of icon, name and
 * arrow, and each row joins a non-wrapping focus group. Its styles live inside BackScreen, so
 * back_screen_free deletes the group and display before resetting them. front_screen_build makes a
 * 72 x 16 RGB888 display with one circularly scrolling label.
 */
#include "screens.h"

#include <cstring>

namespace {

// Five distinct 12 x 12 patterns, rows of 12 bits (two bytes, stride 2).
uint8_t g_icons[5][8 + 24];
// Descriptors over g_icons; g_icon_dsc[0].data stays null until make_icons runs.
ui_image_dsc g_icon_dsc[5];

void make_icons() {
    for (int k = 0; k < 5; k++) {
        uint8_t* d = g_icons[k];
        memset(d, 0, sizeof g_icons[k]);
        // Bytes 0 to 3 stay zero as palette entry 0, so a clear bit selects entry 0 and a set bit
        // selects entry 1.
        d[4] = d[5] = d[6] = d[7] = 0xFF;  // palette 1: white, opaque
        for (int y = 0; y < 12; y++) {
            uint16_t row = 0;
            for (int x = 0; x < 12; x++) {
                bool on = false;
                switch (k) {
                    case 0:
                        // A disk of squared radius 12 around (5, 5).
                        on = (x - 5) * (x - 5) + (y - 5) * (y - 5) <= 12;
                        break;  // sun
                    case 1:
                        on = x < 4 ? (y > 3 && y < 8) : (y >= 7 - x / 2 + 1 && y <= 4 + x / 2);
                        break;
                    case 2:
                        on = x == 0 || x == 11 || y == 0 || y == 11 || (x == 6 && y < 7) ||
                             (y == 6 && x > 5);
                        break;
                    case 3:
                        on = (y == 2 && x > 1 && x < 10) || (y == 5 && x > 3 && x < 8) ||
                             (y == 8 && x > 4 && x < 7);
                        break;
                    default:
                        on = (x == 5 || x == 6) && (y == 2 || y > 4);
                        break;
                }
                // Bit 15 - x keeps pixel 0 in the top bit, so the 12 pixels fill bits 15 down to 4
                // and the low four bits are padding.
                if (on) row |= uint16_t(1u << (15 - x));
            }
            // High byte first, so the first byte holds pixels 0 to 7 with pixel 0 in its top bit,
            // matching the I1 reading order.
            d[8 + y * 2] = uint8_t(row >> 8);
            d[8 + y * 2 + 1] = uint8_t(row);
        }
        // Stride 2 per row; the data size is 8 + 24 = 32 bytes.
        g_icon_dsc[k] = ui_image_dsc{ui_cf::I1, 12, 12, 2, d, sizeof g_icons[k]};
    }
}

}  // namespace

const ui_image_dsc* test_icon(int which) {
    // The first call builds all five icons; the null data pointer of the first descriptor marks
    // that they are not built yet.
    if (!g_icon_dsc[0].data) make_icons();
    // Icons repeat every five, so which = 7 gives icon 2.
    return &g_icon_dsc[which % 5];
}

void back_screen_build(BackScreen* s, uint8_t* buf) {
    static const char* kNames[5] = {"Brightness", "Volume", "Timer", "Wi-Fi", "About"};
    s->disp = ui_display_create(160, 80, ui_cf::L8);
    // L8 takes one byte per pixel, so buf must hold 160 * 80 = 12,800 bytes.
    ui_display_set_buffer(s->disp, buf, 160 * 80);
    ui_obj* scr = ui_display_get_screen_active(s->disp);
    ui_obj_set_style_color(scr, UI_PROP_BG_COLOR, UI_COLOR_BLACK);
    ui_obj_set_style_num(scr, UI_PROP_BG_OPA, UI_OPA_COVER);
    ui_obj_set_style_color(scr, UI_PROP_TEXT_COLOR, ui_color_hex(0xAAAAAA));
    ui_obj_set_style_font(scr, &ui_font_tiny5_8);
    ui_obj_remove_flag(scr, UI_OBJ_FLAG_SCROLLABLE);

    ui_obj* col = ui_obj_create(scr);
    ui_obj_set_size(col, ui_pct(100), ui_pct(100));
    ui_obj_set_flex_flow(col, ui_flex_flow::Column);
    ui_obj_remove_flag(col, UI_OBJ_FLAG_SCROLLABLE);

    ui_style_init(&s->nav_style);
    ui_style_set_num(&s->nav_style, UI_PROP_HEIGHT, 12);
    ui_style_set_num(&s->nav_style, UI_PROP_WIDTH, ui_pct(100));
    ui_style_set_color(&s->nav_style, UI_PROP_TEXT_COLOR, ui_color_hex(0x777777));
    ui_obj* nav = ui_obj_create(col);
    ui_obj_add_style(nav, &s->nav_style, 0);
    ui_obj* title = ui_label_create(nav);
    ui_label_set_text(title, "Settings");
    ui_obj_set_align(title, ui_align::Center);

    // Flex grow 1 lets the list take the column height left under the 12 px bar, 80 - 12 = 68 px.
    ui_style_init(&s->list_style);
    ui_style_set_num(&s->list_style, UI_PROP_PAD_LEFT, 2);
    ui_style_set_num(&s->list_style, UI_PROP_PAD_TOP, 2);
    ui_style_set_num(&s->list_style, UI_PROP_PAD_RIGHT, 8);
    ui_style_set_num(&s->list_style, UI_PROP_PAD_ROW, 2);
    ui_style_set_num(&s->list_style, UI_PROP_FLEX_FLOW, int32_t(ui_flex_flow::Column));
    ui_style_set_num(&s->list_style, UI_PROP_WIDTH, ui_pct(100));
    ui_style_set_num(&s->list_style, UI_PROP_FLEX_GROW, 1);
    s->list = ui_obj_create(col);
    ui_obj_add_style(s->list, &s->list_style, 0);
    ui_obj_add_flag(s->list, UI_OBJ_FLAG_SNAP_CENTER);
    // The scrollbar part is drawn as a solid white bar 3 px wide.
    ui_obj_set_style_color(s->list, UI_PROP_BG_COLOR, UI_COLOR_WHITE, UI_PART_SCROLLBAR);
    ui_obj_set_style_num(s->list, UI_PROP_BG_OPA, UI_OPA_COVER, UI_PART_SCROLLBAR);
    ui_obj_set_style_num(s->list, UI_PROP_WIDTH, 3, UI_PART_SCROLLBAR);
    ui_obj_add_flag(s->list, UI_OBJ_FLAG_SCROLL_ANIM_OFF);

    ui_style_init(&s->row_style);
    ui_style_set_num(&s->row_style, UI_PROP_PAD_LEFT, 3);
    ui_style_set_num(&s->row_style, UI_PROP_PAD_RIGHT, 3);
    ui_style_set_num(&s->row_style, UI_PROP_PAD_TOP, 2);
    ui_style_set_num(&s->row_style, UI_PROP_PAD_BOTTOM, 1);
    ui_style_set_num(&s->row_style, UI_PROP_RADIUS, 4);
    ui_style_set_num(&s->row_style, UI_PROP_WIDTH, ui_pct(100));
    ui_style_set_num(&s->row_style, UI_PROP_FLEX_FLOW, int32_t(ui_flex_flow::Row));
    // Rows centre the icon and text on the cross axis.
    ui_style_set_num(&s->row_style, UI_PROP_FLEX_CROSS_PLACE, int32_t(ui_flex_place::Center));
    ui_style_init(&s->focused_style);
    ui_style_set_color(&s->focused_style, UI_PROP_BG_COLOR, UI_COLOR_WHITE);
    ui_style_set_num(&s->focused_style, UI_PROP_BG_OPA, UI_OPA_COVER);
    ui_style_set_color(&s->focused_style, UI_PROP_TEXT_COLOR, UI_COLOR_BLACK);
    // Focused rows invert: white fill, black text, and icons recoloured black.
    ui_style_set_color(&s->focused_style, UI_PROP_IMAGE_RECOLOR, UI_COLOR_BLACK);
    ui_style_set_num(&s->focused_style, UI_PROP_IMAGE_RECOLOR_OPA, UI_OPA_COVER);
    ui_style_init(&s->icon_style);
    ui_style_set_num(&s->icon_style, UI_PROP_MARGIN_RIGHT, 6);
    // Unfocused icons are recoloured to the same grey as the screen's text.
    ui_style_set_color(&s->icon_style, UI_PROP_IMAGE_RECOLOR, ui_color_hex(0xAAAAAA));
    ui_style_set_num(&s->icon_style, UI_PROP_IMAGE_RECOLOR_OPA, UI_OPA_COVER);

    s->group = ui_group_create();
    // Wrapping is turned off for focus moves at either end of the list.
    ui_group_set_wrap(s->group, false);
    for (int i = 0; i < 5; i++) {
        ui_obj* row = ui_obj_create(s->list);
        ui_obj_add_style(row, &s->row_style, 0);
        // The row and each of its children carry focused_style for the focused state;
        // STATE_TO_CHILDREN is set so the children can match it when only the row holds focus.
        ui_obj_add_style(row, &s->focused_style, UI_STATE_FOCUSED);
        ui_obj_add_flag(row, UI_OBJ_FLAG_STATE_TO_CHILDREN);
        ui_obj_remove_flag(row, UI_OBJ_FLAG_SCROLLABLE);
        ui_obj* icon = ui_image_create(row);
        ui_image_set_src_dsc(icon, test_icon(i));
        ui_obj_add_style(icon, &s->icon_style, 0);
        ui_obj_add_style(icon, &s->focused_style, UI_STATE_FOCUSED);
        ui_obj* text = ui_label_create(row);
        ui_label_set_text(text, kNames[i]);
        // Growing the name pushes the arrow to the row's right edge.
        ui_obj_set_flex_grow(text, 1);
        ui_obj_add_style(text, &s->focused_style, UI_STATE_FOCUSED);
        ui_obj* arrow = ui_label_create(row);
        ui_label_set_text(arrow, ">");
        ui_obj_add_style(arrow, &s->focused_style, UI_STATE_FOCUSED);
        s->rows[i] = row;
        ui_group_add_obj(s->group, row);
    }
}

void back_screen_free(BackScreen* s) {
    ui_group_delete(s->group);
    // The objects go first, then the styles they reference are reset.
    ui_display_delete(s->disp);
    ui_style_reset(&s->row_style);
    ui_style_reset(&s->focused_style);
    ui_style_reset(&s->icon_style);
    ui_style_reset(&s->nav_style);
    ui_style_reset(&s->list_style);
}

void front_screen_build(FrontScreen* s, uint8_t* buf) {
    s->disp = ui_display_create(72, 16, ui_cf::RGB888);
    // RGB888 takes three bytes a pixel: 72 * 16 * 3 = 3456.
    ui_display_set_buffer(s->disp, buf, 72 * 16 * 3);
    ui_obj* scr = ui_display_get_screen_active(s->disp);
    ui_obj_set_style_color(scr, UI_PROP_BG_COLOR, UI_COLOR_BLACK);
    ui_obj_set_style_num(scr, UI_PROP_BG_OPA, UI_OPA_COVER);
    s->label = ui_label_create(scr);
    ui_obj_set_style_color(s->label, UI_PROP_TEXT_COLOR, UI_COLOR_WHITE);
    ui_obj_set_style_font(s->label, &ui_font_tiny5_8);
    // Full width makes the scroll window the display's whole 72 px.
    ui_obj_set_width(s->label, ui_pct(100));
    ui_obj_set_align(s->label, ui_align::LeftMid);
    ui_label_set_long_mode(s->label, ui_label_long::ScrollCircular);
    ui_label_set_scroll_speed(s->label, 40);
    ui_label_set_text(s->label, "Focus time - do not disturb please");
}
