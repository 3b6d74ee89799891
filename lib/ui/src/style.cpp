/*
 * A style is an unordered list of property/value pairs that grows by doubling. Setting a property
 * replaces an existing entry in place, removing one moves the last entry into the freed slot, and
 * lookups scan linearly. The file also decides which properties inherit and what a property's
 * value is when no style sets it.
 */
#include "ui/style.h"

#include "ui/hooks.h"

void ui_style_init(ui_style* style) {
    *style = ui_style{nullptr, 0, 0};
}

void ui_style_reset(ui_style* style) {
    ui_free(style->props);
    ui_style_init(style);
}

// Rejects UI_PROP_INVALID and ids at or beyond UI_PROP_COUNT. Each property is stored only once,
// so setting it again overwrites the old value.
void ui_style_set(ui_style* style, ui_prop prop, ui_style_value value) {
    UI_CHECK(prop != UI_PROP_INVALID && prop < UI_PROP_COUNT);
    for (uint16_t i = 0; i < style->count; i++) {
        if (style->props[i].prop == prop) {
            style->props[i].value = value;
            return;
        }
    }
    if (style->count == style->cap) {
        style->cap = uint16_t(style->cap ? style->cap * 2 : 2);
        style->props = static_cast<ui_style_entry_value*>(
            ui_realloc(style->props, style->cap * sizeof(ui_style_entry_value)));
    }
    style->props[style->count++] = ui_style_entry_value{prop, value};
}

bool ui_style_get(const ui_style* style, ui_prop prop, ui_style_value* out) {
    for (uint16_t i = 0; i < style->count; i++) {
        if (style->props[i].prop == prop) {
            *out = style->props[i].value;
            return true;
        }
    }
    return false;
}

bool ui_style_remove(ui_style* style, ui_prop prop) {
    for (uint16_t i = 0; i < style->count; i++) {
        if (style->props[i].prop == prop) {
            // Order is not preserved: the last entry fills the gap.
            style->props[i] = style->props[--style->count];
            return true;
        }
    }
    return false;
}

void ui_style_set_pad_all(ui_style* s, int32_t pad) {
    ui_style_set_num(s, UI_PROP_PAD_LEFT, pad);
    ui_style_set_num(s, UI_PROP_PAD_RIGHT, pad);
    ui_style_set_num(s, UI_PROP_PAD_TOP, pad);
    ui_style_set_num(s, UI_PROP_PAD_BOTTOM, pad);
}

// Relies on enum order: every property numbered at or after UI_PROP_TEXT_COLOR inherits.
bool ui_prop_inherits(ui_prop prop) {
    return prop >= UI_PROP_TEXT_COLOR;
}

// Properties not listed default to 0.
ui_style_value ui_prop_default(ui_prop prop) {
    ui_style_value v{.num = 0};
    switch (prop) {
        case UI_PROP_WIDTH:
        case UI_PROP_HEIGHT:
            v.num = UI_SIZE_CONTENT;
            break;
        case UI_PROP_MAX_WIDTH:
            v.num = 0x7FFFFFF;
            break;
        case UI_PROP_BG_COLOR:
        case UI_PROP_BG_GRAD_COLOR:
            v.color = UI_COLOR_WHITE;
            break;
        case UI_PROP_BORDER_OPA:
        case UI_PROP_OPA:
        case UI_PROP_IMAGE_OPA:
        case UI_PROP_TEXT_OPA:
            v.num = UI_OPA_COVER;
            break;
        case UI_PROP_TEXT_FONT:
            v.ptr = &ui_font_tiny5_8;
            break;
        case UI_PROP_TEXT_COLOR:
        case UI_PROP_BORDER_COLOR:
        case UI_PROP_IMAGE_RECOLOR:
            v.color = UI_COLOR_BLACK;
            break;
        default:
            break;
    }
    return v;
}
