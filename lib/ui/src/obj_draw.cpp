// Drawing the object tree: background, class content, children, scrollbar.
#include <algorithm>

#include "src/internal.h"

using namespace ui_internal;

namespace {

// Returns early when neither a fill nor a border is visible. Only the horizontal gradient
// direction is honoured; any other value draws a solid fill.
void draw_background(ui_obj* o, ui_draw_ctx* ctx) {
    ui_opa bg_opa = ui_opa(ui_obj_get_style_num(o, UI_PROP_BG_OPA));
    int32_t bw = ui_obj_get_style_num(o, UI_PROP_BORDER_WIDTH);
    if (!bg_opa && !bw) return;
    ui_rect_dsc d;
    d.bg_opa = bg_opa;
    d.bg_color = ui_obj_get_style_color(o, UI_PROP_BG_COLOR);
    if (ui_obj_get_style_num(o, UI_PROP_BG_GRAD_DIR) == int32_t(ui_grad_dir::Hor)) {
        d.grad_hor = true;
        d.grad_color = ui_obj_get_style_color(o, UI_PROP_BG_GRAD_COLOR);
    }
    d.radius = ui_obj_get_style_num(o, UI_PROP_RADIUS);
    d.border_width = bw;
    if (bw) {
        d.border_color = ui_obj_get_style_color(o, UI_PROP_BORDER_COLOR);
        d.border_opa = ui_opa(ui_obj_get_style_num(o, UI_PROP_BORDER_OPA));
    }
    d.blend = ctx->blend;
    ui_draw_rect(ctx, o->coords, d);
}

// Draws only a vertical thumb on the right edge. scroll_len is the distance already scrolled plus
// what is left below. In Auto mode nothing is drawn when scroll_len is 0, while other drawn modes
// show a full-height thumb (len = h, y = 0).
void draw_scrollbar(ui_obj* o, ui_draw_ctx* ctx) {
    if (o->scrollbar_mode == ui_scrollbar_mode::Off ||
        o->scrollbar_mode == ui_scrollbar_mode::Active)
        return;
    if (!(o->flags & UI_OBJ_FLAG_SCROLLABLE)) return;
    int32_t bottom = ui_obj_get_scroll_bottom(o), top = o->scroll_y;
    int32_t scroll_len = top + bottom;
    if (scroll_len <= 0 && o->scrollbar_mode == ui_scrollbar_mode::Auto) return;
    int32_t w = ui_obj_get_style_num(o, UI_PROP_WIDTH, UI_PART_SCROLLBAR);
    // A scrollbar width left at the content-size default becomes 2 px.
    if (w == UI_SIZE_CONTENT) w = 2;
    if (w <= 0) return;
    ui_opa opa = ui_opa(ui_obj_get_style_num(o, UI_PROP_BG_OPA, UI_PART_SCROLLBAR));
    if (!opa) return;
    int32_t h = o->coords.h();
    int32_t content_h = h + scroll_len;
    // Thumb length scales with the visible share and is at least 4 px. Example: h = 100 and
    // scroll_len = 300 give content 400 and len 10000 / 400 = 25. With 150 scrolled, y = 150 * 75
    // / 300 = 37.
    int32_t len = std::max(h * h / std::max(content_h, 1), 4);
    len = std::min(len, h);
    int32_t y = scroll_len > 0 ? top * (h - len) / scroll_len : 0;
    ui_rect_dsc d;
    d.bg_color = ui_obj_get_style_color(o, UI_PROP_BG_COLOR, UI_PART_SCROLLBAR);
    d.bg_opa = opa;
    d.radius = ui_obj_get_style_num(o, UI_PROP_RADIUS, UI_PART_SCROLLBAR);
    d.blend = ctx->blend;
    ui_area bar{o->coords.x2 - w + 1, o->coords.y1 + y, o->coords.x2, o->coords.y1 + y + len - 1};
    ui_draw_rect(ctx, bar, d);
}

// Draws the background, class content, children in array order, and then the scrollbar on top.
// Opacity multiplies down the tree, so 128 inside 128 gives about 64, and a Normal blend mode
// keeps the parent's mode. The transparent return happens before ctx is changed, so nothing needs
// restoring there.
void draw_obj(ui_obj* o, ui_draw_ctx* ctx) {
    if (o->flags & UI_OBJ_FLAG_HIDDEN) return;
    ui_area clip;
    ui_area parent_clip = ctx->clip;
    if (!ui_area_intersect(&clip, o->coords, parent_clip)) return;
    const ui_opa parent_opa = ctx->opa;
    const ui_opa own_opa = ui_opa(ui_obj_get_style_num(o, UI_PROP_OPA));
    if (own_opa == UI_OPA_TRANSP) return;
    if (own_opa != UI_OPA_COVER) ctx->opa = ui_opa(ui_div255(parent_opa * uint32_t(own_opa)));
    ui_blend parent_blend = ctx->blend;
    ui_blend own = ui_blend(ui_obj_get_style_num(o, UI_PROP_BLEND_MODE));
    if (own != ui_blend::Normal) ctx->blend = own;
    ctx->clip = clip;
    draw_background(o, ctx);
    if (const ui_class* c = draw_class(o)) c->draw(o, ctx);
    for (uint16_t i = 0; i < o->child_count; i++) {
        draw_obj(o->children[i], ctx);
        ctx->clip = clip;
    }
    draw_scrollbar(o, ctx);
    ctx->clip = parent_clip;
    ctx->blend = parent_blend;
    ctx->opa = parent_opa;
}

}  // namespace

namespace ui_internal {

// Only the most derived class with a draw callback is used; base draw callbacks are not called.
const ui_class* draw_class(const ui_obj* obj) {
    for (const ui_class* c = obj->cls; c; c = c->base)
        if (c->draw) return c;
    return nullptr;
}

void draw_obj_tree(ui_obj* root, ui_draw_ctx* ctx) {
    draw_obj(root, ctx);
}

}  // namespace ui_internal
