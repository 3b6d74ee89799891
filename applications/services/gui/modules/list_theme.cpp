/*
 * Styles the list modules and the title card on two displays. list_theme_apply picks the style set
 * by the display's colour format, then apply_back or apply_front tests the object's class branch
 * by branch and adds styles from a static set built on first use. State styles (focused, edited,
 * disabled) are added with a state selector so they act only in that state. A transparent style at
 * MAIN paired with a shown style at a state hides a part until that state. Other classes get
 * nothing and false.
 */
#include "list_theme.h"

#include "anim_title_card.h"
#include "list_classes.h"
#include "ui/display.h"
#include "ui/font.h"
#include "ui/style.h"

namespace {

constexpr ui_selector MAIN = UI_PART_MAIN;
constexpr ui_selector FOCUSED = UI_STATE_FOCUSED;
constexpr ui_selector EDITED = UI_STATE_EDITED;
constexpr ui_selector DISABLED = UI_STATE_DISABLED;
constexpr ui_selector SCROLLBAR = UI_PART_SCROLLBAR;

// Only ui_style members: init_all walks the struct as an array of them, so a field of any other
// type would break it.
struct FrontStyles {
    ui_style normal, focused, transparent, shown, scrollbar, menu_item, menu_icon, menu_sublabel,
        menu_arrow, submenu, submenu_cursor, var_item_editor, margin_right, title_card;
};

struct BackStyles {
    ui_style normal, focused, inverted, transparent, shown, scrollbar, menu, menu_item, menu_icon,
        menu_arrow, submenu_item, submenu_cursor, var_item_editor, title_card;
};

void text_color(ui_style* s, uint32_t hex) {
    ui_style_set_color(s, UI_PROP_TEXT_COLOR, ui_color_hex(hex));
}

// Argument order is left, right, top, bottom.
void pad(ui_style* s, int32_t left, int32_t right, int32_t top, int32_t bottom) {
    ui_style_set_num(s, UI_PROP_PAD_LEFT, left);
    ui_style_set_num(s, UI_PROP_PAD_RIGHT, right);
    ui_style_set_num(s, UI_PROP_PAD_TOP, top);
    ui_style_set_num(s, UI_PROP_PAD_BOTTOM, bottom);
}

// Callers pass the first member and sizeof(struct) / sizeof(ui_style), so count covers every
// member.
void init_all(ui_style* first, size_t count) {
    for (size_t i = 0; i < count; i++) ui_style_init(first + i);
}

// Parts that are hidden in the default state and shown in a state: the "shown" style restores
// the opacity that "transparent" takes away.
void opaque(ui_style* s) {
    ui_style_set_num(s, UI_PROP_TEXT_OPA, 255);
    ui_style_set_num(s, UI_PROP_IMAGE_OPA, 255);
}

// image decides whether image opacity is cleared too: the front set hides icons this way, while
// the back set keeps them visible.
void transparent(ui_style* s, bool image) {
    ui_style_set_num(s, UI_PROP_BG_OPA, 0);
    ui_style_set_num(s, UI_PROP_TEXT_OPA, 0);
    if (image) ui_style_set_num(s, UI_PROP_IMAGE_OPA, 0);
}

const FrontStyles& front() {
    // Built once by the lambda on the first call and kept for the program's life, as objects keep
    // pointers to these styles.
    static FrontStyles s = [] {
        FrontStyles f;
        init_all(&f.normal, sizeof(FrontStyles) / sizeof(ui_style));
        text_color(&f.normal, 0x666666);
        ui_style_set_font(&f.normal, &ui_font_tiny5_8);
        text_color(&f.focused, 0xFFFFFF);
        transparent(&f.transparent, true);
        opaque(&f.shown);
        ui_style_set_color(&f.scrollbar, UI_PROP_BG_COLOR, UI_COLOR_WHITE);
        // The front scrollbar is 0 px wide, against 3 px on the back display.
        ui_style_set_num(&f.scrollbar, UI_PROP_WIDTH, 0);
        ui_style_set_pad_all(&f.menu_item, 0);
        ui_style_set_num(&f.menu_icon, UI_PROP_IMAGE_OPA, 255);
        ui_style_set_num(&f.menu_sublabel, UI_PROP_MAX_WIDTH, 26);
        ui_style_set_num(&f.menu_arrow, UI_PROP_PAD_LEFT, 1);
        ui_style_set_num(&f.submenu, UI_PROP_PAD_ROW, 1);
        ui_style_set_num(&f.submenu_cursor, UI_PROP_PAD_LEFT, 2);
        ui_style_set_num(&f.submenu_cursor, UI_PROP_PAD_RIGHT, 1);
        ui_style_set_num(&f.var_item_editor, UI_PROP_PAD_COLUMN, 2);
        ui_style_set_num(&f.margin_right, UI_PROP_MARGIN_RIGHT, 2);
        ui_style_set_num(&f.title_card, UI_PROP_PAD_COLUMN, 2);
        ui_style_set_font(&f.title_card, &ui_font_ark_regular_10);
        return f;
    }();
    return s;
}

const BackStyles& back() {
    static BackStyles s = [] {
        BackStyles b;
        init_all(&b.normal, sizeof(BackStyles) / sizeof(ui_style));
        text_color(&b.normal, 0xAAAAAA);
        ui_style_set_font(&b.normal, &ui_font_ark_regular_10);
        text_color(&b.focused, 0xFFFFFF);
        // Inverted: white background, black text and images recoloured black, for the focused row
        // and the edited editor on the back display.
        ui_style_set_color(&b.inverted, UI_PROP_BG_COLOR, UI_COLOR_WHITE);
        ui_style_set_num(&b.inverted, UI_PROP_BG_OPA, 255);
        text_color(&b.inverted, 0x000000);
        ui_style_set_color(&b.inverted, UI_PROP_IMAGE_RECOLOR, UI_COLOR_BLACK);
        ui_style_set_num(&b.inverted, UI_PROP_IMAGE_RECOLOR_OPA, 255);
        transparent(&b.transparent, false);
        opaque(&b.shown);
        ui_style_set_color(&b.scrollbar, UI_PROP_BG_COLOR, UI_COLOR_WHITE);
        ui_style_set_num(&b.scrollbar, UI_PROP_WIDTH, 3);
        pad(&b.menu, 2, 8, 2, 0);
        ui_style_set_num(&b.menu, UI_PROP_PAD_ROW, 2);
        pad(&b.menu_item, 3, 3, 2, 1);
        ui_style_set_num(&b.menu_item, UI_PROP_RADIUS, 4);
        ui_style_set_num(&b.menu_item, UI_PROP_FLEX_CROSS_PLACE, int32_t(ui_flex_place::Center));
        ui_style_set_num(&b.menu_icon, UI_PROP_MARGIN_RIGHT, 6);
        ui_style_set_color(&b.menu_icon, UI_PROP_IMAGE_RECOLOR, ui_color_hex(0xAAAAAA));
        ui_style_set_num(&b.menu_icon, UI_PROP_IMAGE_RECOLOR_OPA, 255);
        ui_style_set_num(&b.menu_arrow, UI_PROP_PAD_TOP, 1);
        ui_style_set_num(&b.menu_arrow, UI_PROP_PAD_LEFT, 1);
        ui_style_set_font(&b.menu_arrow, &ui_font_tiny5_8);
        pad(&b.submenu_item, 3, 3, 2, 1);
        ui_style_set_num(&b.submenu_item, UI_PROP_PAD_COLUMN, 3);
        ui_style_set_num(&b.submenu_item, UI_PROP_RADIUS, 4);
        ui_style_set_num(&b.submenu_cursor, UI_PROP_WIDTH, 0);
        // Zero width and a -3 margin cancel the row's 3 px column gap: the label starts 0 - 3 + 3
        // = 0 px after the row's padding.
        ui_style_set_num(&b.submenu_cursor, UI_PROP_MARGIN_RIGHT, -3);
        ui_style_set_num(&b.var_item_editor, UI_PROP_PAD_COLUMN, 4);
        // These negative margins equal the submenu_item row padding (3, 3, 2, 1), so the editor
        // box reaches out over exactly that padding.
        ui_style_set_num(&b.var_item_editor, UI_PROP_MARGIN_LEFT, -3);
        ui_style_set_num(&b.var_item_editor, UI_PROP_MARGIN_RIGHT, -3);
        ui_style_set_num(&b.var_item_editor, UI_PROP_MARGIN_TOP, -2);
        ui_style_set_num(&b.var_item_editor, UI_PROP_MARGIN_BOTTOM, -1);
        ui_style_set_num(&b.title_card, UI_PROP_PAD_COLUMN, 6);
        ui_style_set_font(&b.title_card, &ui_font_ark_regular_20);
        return b;
    }();
    return s;
}

// Tests the object's own class, so a class derived from one of these does not match.
bool is(const ui_obj* obj, const ui_class& cls) {
    return ui_obj_has_class(obj, &cls);
}

bool apply_front(ui_obj* o) {
    const FrontStyles& s = front();
    // Each branch ends the search, so an object gets only the styles of the first class it
    // matches.
    if (is(o, anim_title_card_lvgl_class)) {
        ui_obj_add_style(o, &s.title_card, MAIN);
    } else if (is(o, menu_lvgl_class)) {
        // The front menu list gets no styles, only centre snapping of its rows when scrolled.
        ui_obj_add_flag(o, UI_OBJ_FLAG_SNAP_CENTER);
    } else if (is(o, menu_item_lvgl_class)) {
        ui_obj_add_style(o, &s.normal, MAIN);
        ui_obj_add_style(o, &s.menu_item, MAIN);
        // Children of the row turn focused with it through the state mirroring set in
        // list_add_row.
        ui_obj_add_style(o, &s.focused, FOCUSED);
    } else if (is(o, menu_icon_lvgl_class)) {
        ui_obj_add_style(o, &s.menu_icon, FOCUSED);
        // transparent hides the icon at MAIN; shown, added for FOCUSED, puts text and image
        // opacity back to 255 while the row is focused.
        ui_obj_add_style(o, &s.transparent, MAIN);
        ui_obj_add_style(o, &s.margin_right, MAIN);
        ui_obj_add_style(o, &s.shown, FOCUSED);
    } else if (is(o, menu_sublabel_lvgl_class) || is(o, menu_arrow_lvgl_class)) {
        ui_obj_add_style(o, is(o, menu_arrow_lvgl_class) ? &s.menu_arrow : &s.menu_sublabel, MAIN);
        ui_obj_add_style(o, &s.transparent, MAIN);
        ui_obj_add_style(o, &s.focused, FOCUSED);
        ui_obj_add_style(o, &s.shown, FOCUSED);
    } else if (is(o, submenu_lvgl_class) || is(o, var_item_list_lvgl_class)) {
        ui_obj_add_style(o, &s.normal, MAIN);
        if (is(o, submenu_lvgl_class)) ui_obj_add_style(o, &s.submenu, MAIN);
        ui_obj_add_style(o, &s.scrollbar, SCROLLBAR);
        ui_obj_add_flag(o, UI_OBJ_FLAG_SNAP_CENTER);
    } else if (is(o, submenu_item_lvgl_class)) {
        ui_obj_add_style(o, &s.focused, FOCUSED);
    } else if (is(o, submenu_cursor_lvgl_class) || is(o, var_item_cursor_lvgl_class)) {
        ui_obj_add_style(o, &s.transparent, MAIN);
        if (is(o, var_item_cursor_lvgl_class)) {
            // The settings cursor is also shown, grey, while its row is edited, and white when
            // focused.
            ui_obj_add_style(o, &s.normal, EDITED);
            ui_obj_add_style(o, &s.shown, EDITED);
        }
        ui_obj_add_style(o, &s.focused, FOCUSED);
        ui_obj_add_style(o, &s.shown, FOCUSED);
        ui_obj_add_style(o, &s.submenu_cursor, MAIN);
    } else if (is(o, var_item_lvgl_class)) {
        ui_obj_add_style(o, &s.normal, MAIN);
        ui_obj_add_style(o, &s.focused, FOCUSED);
    } else if (is(o, var_item_editor_lvgl_class)) {
        ui_obj_add_style(o, &s.normal, MAIN);
        // White only while the row is edited, not merely focused.
        ui_obj_add_style(o, &s.focused, EDITED);
        ui_obj_add_style(o, &s.var_item_editor, MAIN);
    } else if (is(o, var_item_arrow_lvgl_class)) {
        ui_obj_add_style(o, &s.normal, DISABLED);
    } else {
        return false;
    }
    return true;
}

bool apply_back(ui_obj* o) {
    const BackStyles& s = back();
    if (is(o, anim_title_card_lvgl_class)) {
        ui_obj_add_style(o, &s.title_card, MAIN);
    } else if (is(o, menu_lvgl_class) || is(o, submenu_lvgl_class) ||
               is(o, var_item_list_lvgl_class)) {
        ui_obj_add_style(o, &s.menu, MAIN);
        ui_obj_add_style(o, &s.scrollbar, SCROLLBAR);
    } else if (is(o, menu_item_lvgl_class)) {
        ui_obj_add_style(o, &s.normal, MAIN);
        // The icon of the focused row also takes inverted through state mirroring, so it is
        // recoloured black.
        ui_obj_add_style(o, &s.inverted, FOCUSED);
        ui_obj_add_style(o, &s.menu_item, MAIN);
    } else if (is(o, menu_icon_lvgl_class)) {
        ui_obj_add_style(o, &s.menu_icon, MAIN);
        ui_obj_add_style(o, &s.inverted, FOCUSED);
    } else if (is(o, menu_sublabel_lvgl_class)) {
        // On the back display the sub-label is hidden until focused, then drawn inverted.
        ui_obj_add_style(o, &s.transparent, MAIN);
        ui_obj_add_style(o, &s.inverted, FOCUSED);
        ui_obj_add_style(o, &s.shown, FOCUSED);
    } else if (is(o, menu_arrow_lvgl_class)) {
        ui_obj_add_style(o, &s.menu_arrow, MAIN);
        ui_obj_add_style(o, &s.transparent, MAIN);
        ui_obj_add_style(o, &s.inverted, FOCUSED);
        ui_obj_add_style(o, &s.shown, FOCUSED);
    } else if (is(o, submenu_item_lvgl_class) || is(o, var_item_lvgl_class)) {
        ui_obj_add_style(o, &s.normal, MAIN);
        ui_obj_add_style(o, &s.inverted, FOCUSED);
        ui_obj_add_style(o, &s.submenu_item, MAIN);
    } else if (is(o, submenu_cursor_lvgl_class) || is(o, var_item_cursor_lvgl_class)) {
        // Back cursors get no state styles, only the zero-width one.
        ui_obj_add_style(o, &s.submenu_cursor, MAIN);
    } else if (is(o, var_item_editor_lvgl_class)) {
        ui_obj_add_style(o, &s.submenu_item, MAIN);
        ui_obj_add_style(o, &s.var_item_editor, MAIN);
        ui_obj_add_style(o, &s.inverted, EDITED);
    } else if (is(o, var_item_arrow_lvgl_class)) {
        ui_obj_add_style(o, &s.normal, DISABLED);
        ui_obj_add_style(o, &s.menu_arrow, MAIN);
        // Added again for DISABLED after normal, so in the disabled state the arrow keeps its
        // small font and padding over normal's font.
        ui_obj_add_style(o, &s.menu_arrow, DISABLED);
    } else {
        return false;
    }
    return true;
}

}  // namespace

bool list_theme_apply(ui_obj* obj) {
    const ui_display* display = ui_obj_get_display(obj);
    // Objects not yet on a display get no styles and false.
    if (!display) return false;
    // The front panel is the RGB888 display, the back one the L8 display.
    return display->cf == ui_cf::L8 ? apply_back(obj) : apply_front(obj);
}
