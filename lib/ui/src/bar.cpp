// Bar: indicator part drawn over the main part, its width the value's share of the range.
#include "ui/bar.h"

#include <algorithm>

#include "src/internal.h"
#include "ui/hooks.h"

using namespace ui_internal;

namespace {

// The range and value follow the base object fields; the setters check the class before B casts.
struct ui_bar : ui_obj {
    int32_t min, max, value;
};
ui_bar* B(ui_obj* o) {
    return static_cast<ui_bar*>(o);
}

// The bar takes no input: clicking and scrolling are turned off.
void constructor(ui_obj* o) {
    B(o)->max = 100;
    o->flags &= ~(UI_OBJ_FLAG_CLICKABLE | UI_OBJ_FLAG_SCROLLABLE);
}

void draw(ui_obj* o, ui_draw_ctx* ctx) {
    ui_bar* b = B(o);
    ui_area content = content_area(o);
    int32_t range = b->max - b->min;
    int32_t w = range > 0 ? int32_t(int64_t(content.w()) * (b->value - b->min) / range) : 0;
    if (w <= 0) return;
    ui_area ind{content.x1, content.y1, content.x1 + w - 1, content.y2};
    ui_rect_dsc d;
    d.bg_opa = ui_opa(ui_obj_get_style_num(o, UI_PROP_BG_OPA, UI_PART_INDICATOR));
    // A transparent indicator returns before the remaining style lookups.
    if (!d.bg_opa) return;
    d.bg_color = ui_obj_get_style_color(o, UI_PROP_BG_COLOR, UI_PART_INDICATOR);
    if (ui_obj_get_style_num(o, UI_PROP_BG_GRAD_DIR, UI_PART_INDICATOR) ==
        int32_t(ui_grad_dir::Hor)) {
        d.grad_hor = true;
        d.grad_color = ui_obj_get_style_color(o, UI_PROP_BG_GRAD_COLOR, UI_PART_INDICATOR);
    }
    d.radius = ui_obj_get_style_num(o, UI_PROP_RADIUS, UI_PART_INDICATOR);
    d.blend = ctx->blend;
    ui_draw_rect(ctx, ind, d);
}

}  // namespace

const ui_class ui_bar_class = {&ui_obj_class, "bar",   sizeof(ui_bar), constructor,
                               nullptr,       nullptr, draw,           nullptr};

ui_obj* ui_bar_create(ui_obj* parent) {
    return ui_obj_class_create(&ui_bar_class, parent);
}

void ui_bar_set_range(ui_obj* o, int32_t min, int32_t max) {
    UI_CHECK(ui_obj_is_kind_of(o, &ui_bar_class) && max >= min);
    B(o)->min = min;
    B(o)->max = max;
    // Narrowing the range pulls the current value inside it.
    B(o)->value = std::clamp(B(o)->value, min, max);
    ui_obj_invalidate(o);
}

void ui_bar_set_value(ui_obj* o, int32_t value) {
    UI_CHECK(ui_obj_is_kind_of(o, &ui_bar_class));
    value = std::clamp(value, B(o)->min, B(o)->max);
    // An unchanged value causes no redraw.
    if (value == B(o)->value) return;
    B(o)->value = value;
    ui_obj_invalidate(o);
}

int32_t ui_bar_get_value(const ui_obj* o) {
    return static_cast<const ui_bar*>(o)->value;
}
