// Geometry: sizes (pixels, percent, content), alignment, translation, flex layout, scrolling.
#include <algorithm>

#include "src/internal.h"
#include "ui/anim.h"
#include "ui/hooks.h"

using namespace ui_internal;

namespace {

// Marks a parent length that is not known. Percent values resolve to 0 against it.
constexpr int32_t kUnknown = -1;

int32_t num(const ui_obj* o, ui_prop p) {
    return ui_obj_get_style_num(o, p);
}

// Hidden children and children with IGNORE_LAYOUT are left out of flex placement. place still
// positions them through place_aligned.
bool in_layout(const ui_obj* c) {
    return !(c->flags & (UI_OBJ_FLAG_HIDDEN | UI_OBJ_FLAG_IGNORE_LAYOUT));
}

ui_flex_flow flow_of(const ui_obj* o) {
    return ui_flex_flow(num(o, UI_PROP_FLEX_FLOW));
}
bool is_row(ui_flex_flow f) {
    return f == ui_flex_flow::Row || f == ui_flex_flow::RowReverse;
}

// Percent values are taken of the parent length, e.g. 25% of 200 gives 50. Other values are
// returned unchanged.
int32_t resolve(int32_t v, int32_t parent_len) {
    if (ui_is_pct(v)) return parent_len == kUnknown ? 0 : parent_len * ui_pct_value(v) / 100;
    return v;
}

void measure(const ui_obj* o, int32_t pcw, int32_t pch, int32_t* w, int32_t* h);

// Size of the content box that holds the children, for "size to content".
void content_size(const ui_obj* o, int32_t avail_w, int32_t* cw, int32_t* ch) {
    // A class hook, such as the label's text measurement, takes precedence over measuring
    // children.
    if (o->cls->content_size) {
        o->cls->content_size(const_cast<ui_obj*>(o), avail_w, cw, ch);
        return;
    }
    ui_flex_flow flow = flow_of(o);
    int32_t w = 0, h = 0;
    // Flex: the main axis sums the children's margin boxes plus the gaps, and the cross axis takes
    // the largest. Two row children 40 and 60 wide with a gap of 10 give width 110.
    if (flow != ui_flex_flow::None) {
        bool row = is_row(flow);
        int32_t gap = num(o, row ? UI_PROP_PAD_COLUMN : UI_PROP_PAD_ROW);
        int32_t main = 0, cross = 0, n = 0;
        for (uint16_t i = 0; i < o->child_count; i++) {
            const ui_obj* c = o->children[i];
            if (!in_layout(c)) continue;
            int32_t iw, ih;
            // The parent size is passed as unknown here, so percent sizes of the children count as
            // 0.
            measure(c, kUnknown, kUnknown, &iw, &ih);
            iw += num(c, UI_PROP_MARGIN_LEFT) + num(c, UI_PROP_MARGIN_RIGHT);
            ih += num(c, UI_PROP_MARGIN_TOP) + num(c, UI_PROP_MARGIN_BOTTOM);
            main += row ? iw : ih;
            cross = std::max(cross, row ? ih : iw);
            n++;
        }
        if (n > 1) main += gap * (n - 1);
        w = row ? main : cross;
        h = row ? cross : main;
    } else {
        for (uint16_t i = 0; i < o->child_count; i++) {
            const ui_obj* c = o->children[i];
            if (c->flags & UI_OBJ_FLAG_HIDDEN) continue;
            int32_t iw, ih;
            measure(c, kUnknown, kUnknown, &iw, &ih);
            ui_align al = ui_align(num(c, UI_PROP_ALIGN));
            // Without flex, X/Y extend the content only for TopLeft or Default alignment. Other
            // alignments contribute just the child's size.
            bool plain = al == ui_align::Default || al == ui_align::TopLeft;
            w = std::max(w, iw + (plain ? num(c, UI_PROP_X) : 0));
            h = std::max(h, ih + (plain ? num(c, UI_PROP_Y) : 0));
        }
    }
    *cw = w;
    *ch = h;
}

// A fixed or percent width is capped by the max width. A UI_SIZE_CONTENT dimension becomes content
// plus padding. Heights have no cap, and results below 0 become 0.
void measure(const ui_obj* o, int32_t pcw, int32_t pch, int32_t* w, int32_t* h) {
    int32_t sw = num(o, UI_PROP_WIDTH), sh = num(o, UI_PROP_HEIGHT);
    int32_t maxw = resolve(num(o, UI_PROP_MAX_WIDTH), pcw);
    int32_t padh = num(o, UI_PROP_PAD_LEFT) + num(o, UI_PROP_PAD_RIGHT);
    int32_t padv = num(o, UI_PROP_PAD_TOP) + num(o, UI_PROP_PAD_BOTTOM);
    int32_t rw = sw == UI_SIZE_CONTENT ? kUnknown : resolve(sw, pcw);
    if (rw != kUnknown) rw = std::min(rw, maxw);
    int32_t rh = sh == UI_SIZE_CONTENT ? kUnknown : resolve(sh, pch);
    if (rw == kUnknown || rh == kUnknown) {
        // The width offered to the content is the known width minus padding. Failing that, it is
        // the max width minus padding when the max is below 0x7FFFFFF, otherwise -1 (a label then
        // does not wrap).
        int32_t avail = rw != kUnknown ? rw - padh : (maxw < 0x7FFFFFF ? maxw - padh : kUnknown);
        int32_t cw, ch;
        content_size(o, avail, &cw, &ch);
        // Content 90 with padding 10+10 and max width 100 gives min(110, 100) = 100.
        if (rw == kUnknown) rw = std::min(cw + padh, maxw);
        if (rh == kUnknown) rh = ch + padv;
    }
    *w = std::max(rw, 0);
    *h = std::max(rh, 0);
}

void place(ui_obj* o, int32_t x, int32_t y, int32_t w, int32_t h);

// Equal coords do nothing. Both the old and the new area are invalidated so both get redrawn.
// SIZE_CHANGED is sent only when the size changes, not on a pure move.
void set_coords(ui_obj* o, const ui_area& a) {
    if (o->coords == a) return;
    bool size_changed = o->coords.w() != a.w() || o->coords.h() != a.h();
    ui_obj_invalidate(o);
    o->coords = a;
    ui_obj_invalidate(o);
    if (size_changed) ui_obj_send_event(o, UI_EVENT_SIZE_CHANGED);
}

// Offset of a w×h box inside a pw×ph box. Center with pw 100 and w 40 gives x 30. The offset is
// negative when the child is larger.
void align_offset(ui_align al, int32_t pw, int32_t ph, int32_t w, int32_t h, int32_t* x,
                  int32_t* y) {
    switch (al) {
        case ui_align::Default:
        case ui_align::TopLeft:
            *x = 0;
            *y = 0;
            break;
        case ui_align::TopMid:
            *x = (pw - w) / 2;
            *y = 0;
            break;
        case ui_align::TopRight:
            *x = pw - w;
            *y = 0;
            break;
        case ui_align::BottomLeft:
            *x = 0;
            *y = ph - h;
            break;
        case ui_align::BottomMid:
            *x = (pw - w) / 2;
            *y = ph - h;
            break;
        case ui_align::BottomRight:
            *x = pw - w;
            *y = ph - h;
            break;
        case ui_align::LeftMid:
            *x = 0;
            *y = (ph - h) / 2;
            break;
        case ui_align::RightMid:
            *x = pw - w;
            *y = (ph - h) / 2;
            break;
        case ui_align::Center:
            *x = (pw - w) / 2;
            *y = (ph - h) / 2;
            break;
    }
}

void place_aligned(ui_obj* parent, ui_obj* c, const ui_area& content) {
    int32_t cw = content.w(), ch = content.h();
    int32_t w, h;
    measure(c, cw, ch, &w, &h);
    int32_t ax, ay;
    align_offset(ui_align(num(c, UI_PROP_ALIGN)), cw, ch, w, h, &ax, &ay);
    // Position is content origin + alignment offset + X (percent of the content width) - parent
    // scroll. The same applies vertically.
    int32_t x = content.x1 + ax + resolve(num(c, UI_PROP_X), cw) - parent->scroll_x;
    int32_t y = content.y1 + ay + resolve(num(c, UI_PROP_Y), ch) - parent->scroll_y;
    place(c, x, y, w, h);
}

struct FlexItem {
    ui_obj* obj;
    int32_t main, cross;        // box size
    int32_t m_before, m_after;  // margins on the main axis
    int32_t c_before, c_after;  // margins on the cross axis
    int32_t grow;
};

void place_flex(ui_obj* o, const ui_area& content, ui_flex_flow flow) {
    bool row = is_row(flow);
    bool rev = flow == ui_flex_flow::RowReverse || flow == ui_flex_flow::ColumnReverse;
    int32_t gap = num(o, row ? UI_PROP_PAD_COLUMN : UI_PROP_PAD_ROW);
    int32_t cw = content.w(), ch = content.h();
    int32_t main_len = row ? cw : ch, cross_len = row ? ch : cw;
    // Grow is honoured only when the parent's main size is not content-sized.
    bool main_fixed = num(o, row ? UI_PROP_WIDTH : UI_PROP_HEIGHT) != UI_SIZE_CONTENT;

    // Up to 16 items are kept on the stack. More are heap-allocated and freed at the end.
    FlexItem stack_items[16];
    FlexItem* items = stack_items;
    int32_t n = 0;
    for (uint16_t i = 0; i < o->child_count; i++) n += in_layout(o->children[i]);
    if (n > 16) items = static_cast<FlexItem*>(ui_malloc(sizeof(FlexItem) * n));
    int32_t k = 0, total = 0, grow_sum = 0;
    for (uint16_t i = 0; i < o->child_count; i++) {
        // Reverse flows take the children last-first, still packed from the main start.
        ui_obj* c = o->children[rev ? o->child_count - 1 - i : i];
        if (!in_layout(c)) continue;
        FlexItem& it = items[k++];
        int32_t w, h;
        measure(c, cw, ch, &w, &h);
        it.obj = c;
        it.main = row ? w : h;
        it.cross = row ? h : w;
        it.m_before = num(c, row ? UI_PROP_MARGIN_LEFT : UI_PROP_MARGIN_TOP);
        it.m_after = num(c, row ? UI_PROP_MARGIN_RIGHT : UI_PROP_MARGIN_BOTTOM);
        it.c_before = num(c, row ? UI_PROP_MARGIN_TOP : UI_PROP_MARGIN_LEFT);
        it.c_after = num(c, row ? UI_PROP_MARGIN_BOTTOM : UI_PROP_MARGIN_RIGHT);
        it.grow = main_fixed ? num(c, UI_PROP_FLEX_GROW) : 0;
        grow_sum += it.grow;
        // A growing item's own size is not counted. It gets a share of the free space instead.
        total += it.m_before + it.m_after + (it.grow ? 0 : it.main);
    }
    total += n > 1 ? gap * (n - 1) : 0;
    int32_t free_space = main_len - total;
    if (grow_sum > 0) {
        // Each growing item takes left*grow/grow_left of what remains, so the last one absorbs the
        // rounding. With 100 px and grows 1,1,1 the shares are 33, 33 and 34. Negative free space
        // shrinks growing items to 0.
        int32_t left = std::max(free_space, 0), grow_left = grow_sum;
        for (int32_t i = 0; i < n; i++) {
            if (!items[i].grow) continue;
            int32_t share = left * items[i].grow / grow_left;
            items[i].main = share;
            left -= share;
            grow_left -= items[i].grow;
        }
        free_space = 0;
    }
    int32_t pos = 0, between = gap;
    ui_flex_place mp = ui_flex_place(num(o, UI_PROP_FLEX_MAIN_PLACE));
    // Main placement applies only when there is positive free space. Overflowing items stay packed
    // from the start.
    if (free_space > 0 && n > 0) {
        switch (mp) {
            case ui_flex_place::Start:
                break;
            case ui_flex_place::End:
                pos = free_space;
                break;
            case ui_flex_place::Center:
                pos = free_space / 2;
                break;
            case ui_flex_place::SpaceEvenly:
                // With free space 60 and 2 items, pos is 20 and each step adds gap+20.
                pos = free_space / (n + 1);
                between += free_space / (n + 1);
                break;
            case ui_flex_place::SpaceAround:
                pos = free_space / n / 2;
                between += free_space / n;
                break;
            case ui_flex_place::SpaceBetween:
                // A single item stays at the start.
                if (n > 1) between += free_space / (n - 1);
                break;
        }
    }
    ui_flex_place cp = ui_flex_place(num(o, UI_PROP_FLEX_CROSS_PLACE));
    for (int32_t i = 0; i < n; i++) {
        FlexItem& it = items[i];
        int32_t outer = it.cross + it.c_before + it.c_after;
        // Cross placement uses the margin box. Any cross value other than End or Center puts the
        // item at 0.
        int32_t cpos = cp == ui_flex_place::End      ? cross_len - outer
                       : cp == ui_flex_place::Center ? (cross_len - outer) / 2
                                                     : 0;
        int32_t mpos = pos + it.m_before;
        int32_t x = row ? mpos : cpos + it.c_before;
        int32_t y = row ? cpos + it.c_before : mpos;
        place(it.obj, content.x1 + x - o->scroll_x, content.y1 + y - o->scroll_y,
              row ? it.main : it.cross, row ? it.cross : it.main);
        pos += it.m_before + it.main + it.m_after + between;
    }
    if (items != stack_items) ui_free(items);
}

// The translation shifts only this object and its subtree, after its slot has been computed.
// Coords are inclusive, so x2 = x+w-1. Flex children are placed by place_flex, and every other
// child by place_aligned.
void place(ui_obj* o, int32_t x, int32_t y, int32_t w, int32_t h) {
    x += num(o, UI_PROP_TRANSLATE_X);
    y += num(o, UI_PROP_TRANSLATE_Y);
    set_coords(o, ui_area{x, y, x + w - 1, y + h - 1});
    if (!o->child_count) return;
    ui_area content = content_area(o);
    ui_flex_flow flow = flow_of(o);
    if (flow != ui_flex_flow::None) place_flex(o, content, flow);
    for (uint16_t i = 0; i < o->child_count; i++) {
        ui_obj* c = o->children[i];
        if (flow == ui_flex_flow::None || !in_layout(c)) place_aligned(o, c, content);
    }
}

// Vertical scroll animation callback. The layout is marked dirty because child coords include the
// scroll offset.
void scroll_exec(void* var, int32_t v) {
    ui_obj* o = static_cast<ui_obj*>(var);
    o->scroll_y = v;
    ui_obj_invalidate(o);
    mark_layout_dirty(o);
}
void scroll_exec_x(void* var, int32_t v) {
    ui_obj* o = static_cast<ui_obj*>(var);
    o->scroll_x = v;
    ui_obj_invalidate(o);
    mark_layout_dirty(o);
}

}  // namespace

namespace ui_internal {

// Outer coords shrunk by the padding on each side.
ui_area content_area(const ui_obj* o) {
    return ui_area{o->coords.x1 + num(o, UI_PROP_PAD_LEFT), o->coords.y1 + num(o, UI_PROP_PAD_TOP),
                   o->coords.x2 - num(o, UI_PROP_PAD_RIGHT),
                   o->coords.y2 - num(o, UI_PROP_PAD_BOTTOM)};
}

// Union of the margin boxes of the visible children, in absolute coordinates.
bool children_extent(const ui_obj* o, ui_area* out) {
    bool any = false;
    for (uint16_t i = 0; i < o->child_count; i++) {
        const ui_obj* c = o->children[i];
        if (c->flags & UI_OBJ_FLAG_HIDDEN) continue;
        ui_area a = c->coords;
        a.x1 -= num(c, UI_PROP_MARGIN_LEFT);
        a.x2 += num(c, UI_PROP_MARGIN_RIGHT);
        a.y1 -= num(c, UI_PROP_MARGIN_TOP);
        a.y2 += num(c, UI_PROP_MARGIN_BOTTOM);
        *out = any ? ui_area_join(*out, a) : a;
        any = true;
    }
    return any;
}

// Objects not attached to a display are ignored.
void mark_layout_dirty(const ui_obj* obj) {
    if (obj->disp) obj->disp->layout_dirty = true;
}

// Placing can send SIZE_CHANGED, whose handlers may mark the layout dirty again, so a second pass
// is run. The flag is cleared after at most two passes.
void layout_display(ui_display* d) {
    for (int pass = 0; pass < 2 && d->layout_dirty; pass++) {
        d->layout_dirty = false;
        // Roots are placed in the order bottom layer, screen, top layer, system layer, each sized
        // to the display.
        for (ui_obj* root : {d->layer_bottom, d->screen, d->layer_top, d->layer_sys})
            if (root) place(root, 0, 0, d->width, d->height);
    }
    d->layout_dirty = false;
}

}  // namespace ui_internal

// Geometry getters call this so they return coordinates from a layout run on demand.
void ui_obj_update_layout(const ui_obj* obj) {
    if (obj->disp && obj->disp->layout_dirty) layout_display(obj->disp);
}

// The setters only write style values. Positions change at the next layout run.
void ui_obj_set_pos(ui_obj* obj, int32_t x, int32_t y) {
    ui_obj_set_style_num(obj, UI_PROP_X, x);
    ui_obj_set_style_num(obj, UI_PROP_Y, y);
}
void ui_obj_set_x(ui_obj* obj, int32_t x) {
    ui_obj_set_style_num(obj, UI_PROP_X, x);
}
void ui_obj_set_y(ui_obj* obj, int32_t y) {
    ui_obj_set_style_num(obj, UI_PROP_Y, y);
}
void ui_obj_set_size(ui_obj* obj, int32_t w, int32_t h) {
    ui_obj_set_style_num(obj, UI_PROP_WIDTH, w);
    ui_obj_set_style_num(obj, UI_PROP_HEIGHT, h);
}
void ui_obj_set_width(ui_obj* obj, int32_t w) {
    ui_obj_set_style_num(obj, UI_PROP_WIDTH, w);
}
void ui_obj_set_height(ui_obj* obj, int32_t h) {
    ui_obj_set_style_num(obj, UI_PROP_HEIGHT, h);
}
void ui_obj_set_align(ui_obj* obj, ui_align align) {
    UI_CHECK(uint8_t(align) <= uint8_t(ui_align::Center));
    ui_obj_set_style_num(obj, UI_PROP_ALIGN, int32_t(align));
}
void ui_obj_align(ui_obj* obj, ui_align align, int32_t x, int32_t y) {
    ui_obj_set_align(obj, align);
    ui_obj_set_pos(obj, x, y);
}

// Converts the base's current coords into a TopLeft X/Y within the parent's content box, including
// the parent's scroll. The result does not follow the base later. A base at x1 100 and width 50
// with a 20-wide obj, Center, and parent content x1 10 gives ax 15 and px 105.
void ui_obj_align_to(ui_obj* obj, const ui_obj* base, ui_align align, int32_t x, int32_t y) {
    UI_CHECK(obj->parent && base);
    ui_obj_update_layout(obj);
    const ui_area& b = base->coords;
    int32_t w = obj->coords.w(), h = obj->coords.h();
    int32_t ax, ay;
    align_offset(align, b.w(), b.h(), w, h, &ax, &ay);
    ui_area content = content_area(obj->parent);
    int32_t px = b.x1 + ax + x - (content.x1 - obj->parent->scroll_x);
    int32_t py = b.y1 + ay + y - (content.y1 - obj->parent->scroll_y);
    ui_obj_set_align(obj, ui_align::TopLeft);
    ui_obj_set_pos(obj, px, py);
}

void ui_obj_set_flex_flow(ui_obj* obj, ui_flex_flow flow) {
    ui_obj_set_style_num(obj, UI_PROP_FLEX_FLOW, int32_t(flow));
}
void ui_obj_set_flex_align(ui_obj* obj, ui_flex_place main, ui_flex_place cross) {
    ui_obj_set_style_num(obj, UI_PROP_FLEX_MAIN_PLACE, int32_t(main));
    ui_obj_set_style_num(obj, UI_PROP_FLEX_CROSS_PLACE, int32_t(cross));
}
void ui_obj_set_flex_grow(ui_obj* obj, uint8_t grow) {
    ui_obj_set_style_num(obj, UI_PROP_FLEX_GROW, grow);
}

int32_t ui_obj_get_x(const ui_obj* obj) {
    ui_obj_update_layout(obj);
    // Relative to the parent's outer coords, not its content box. A root returns absolute coords.
    return obj->parent ? obj->coords.x1 - obj->parent->coords.x1 : obj->coords.x1;
}
int32_t ui_obj_get_y(const ui_obj* obj) {
    ui_obj_update_layout(obj);
    return obj->parent ? obj->coords.y1 - obj->parent->coords.y1 : obj->coords.y1;
}
int32_t ui_obj_get_width(const ui_obj* obj) {
    ui_obj_update_layout(obj);
    return obj->coords.w();
}
int32_t ui_obj_get_height(const ui_obj* obj) {
    ui_obj_update_layout(obj);
    return obj->coords.h();
}
ui_area ui_obj_get_coords(const ui_obj* obj) {
    ui_obj_update_layout(obj);
    return obj->coords;
}
ui_area ui_obj_get_content_coords(const ui_obj* obj) {
    ui_obj_update_layout(obj);
    return content_area(obj);
}

// ---- scrolling ----

void ui_obj_set_scrollbar_mode(ui_obj* obj, ui_scrollbar_mode mode) {
    // Accepts mode values 0 to 3.
    UI_CHECK(uint8_t(mode) <= 3);
    obj->scrollbar_mode = mode;
    ui_obj_invalidate(obj);
}
ui_scrollbar_mode ui_obj_get_scrollbar_mode(const ui_obj* obj) {
    return obj->scrollbar_mode;
}

int32_t ui_obj_get_scroll_x(const ui_obj* obj) {
    return obj->scroll_x;
}
int32_t ui_obj_get_scroll_y(const ui_obj* obj) {
    return obj->scroll_y;
}

int32_t ui_obj_get_scroll_top(const ui_obj* obj) {
    return obj->scroll_y;
}
int32_t ui_obj_get_scroll_left(const ui_obj* obj) {
    return obj->scroll_x;
}

// How far the children (plus bottom padding) reach below the object's bottom edge, never negative.
// Children at y2 480 with padding 10 and the object's y2 at 400 give 90.
int32_t ui_obj_get_scroll_bottom(const ui_obj* obj) {
    ui_obj_update_layout(obj);
    ui_area ext;
    if (!children_extent(obj, &ext)) return 0;
    int32_t content_bottom = ext.y2 + num(obj, UI_PROP_PAD_BOTTOM);
    return std::max(content_bottom - obj->coords.y2, 0);
}

int32_t ui_obj_get_scroll_right(const ui_obj* obj) {
    ui_obj_update_layout(obj);
    ui_area ext;
    if (!children_extent(obj, &ext)) return 0;
    int32_t content_right = ext.x2 + num(obj, UI_PROP_PAD_RIGHT);
    return std::max(content_right - obj->coords.x2, 0);
}

void ui_obj_scroll_to(ui_obj* obj, int32_t x, int32_t y, bool anim) {
    // When animated, each axis that changes gets its own 200 ms ease-out animation. Otherwise,
    // running scroll animations are removed first so they cannot overwrite the directly set
    // values.
    if (anim && !(obj->flags & UI_OBJ_FLAG_SCROLL_ANIM_OFF)) {
        for (int axis = 0; axis < 2; axis++) {
            int32_t from = axis ? obj->scroll_y : obj->scroll_x, to = axis ? y : x;
            if (from == to) continue;
            ui_anim a;
            ui_anim_init(&a);
            a.var = obj;
            a.exec_cb = axis ? scroll_exec : scroll_exec_x;
            a.start_value = from;
            a.end_value = to;
            a.duration = 200;
            a.path_cb = ui_anim_path_ease_out;
            ui_anim_start(&a);
        }
        return;
    }
    ui_anim_delete(obj, scroll_exec);
    ui_anim_delete(obj, scroll_exec_x);
    if (obj->scroll_x == x && obj->scroll_y == y) return;
    obj->scroll_x = x;
    obj->scroll_y = y;
    ui_obj_invalidate(obj);
    mark_layout_dirty(obj);
}

// Starts from a running animation's end value, so repeated calls add to the target rather than to
// the position mid-animation.
void ui_obj_scroll_by(ui_obj* obj, int32_t dx, int32_t dy, bool anim) {
    ui_anim* ay = ui_anim_get(obj, scroll_exec);
    ui_anim* ax = ui_anim_get(obj, scroll_exec_x);
    int32_t bx = ax ? ax->end_value : obj->scroll_x, by = ay ? ay->end_value : obj->scroll_y;
    ui_obj_scroll_to(obj, bx + dx, by + dy, anim);
}

void ui_obj_scroll_by_bounded(ui_obj* obj, int32_t dx, int32_t dy, bool anim) {
    ui_obj_update_layout(obj);
    // bounds: from the current position, at most what lies above/below
    int32_t max_down = ui_obj_get_scroll_bottom(obj), max_up = obj->scroll_y;
    int32_t max_right = ui_obj_get_scroll_right(obj), max_left = obj->scroll_x;
    dy = std::clamp(dy, -max_up, max_down);
    dx = std::clamp(dx, -max_left, max_right);
    if (dx || dy) ui_obj_scroll_by(obj, dx, dy, anim);
}

// Scrolls the nearest scrollable ancestor. If there is none, nothing happens.
void ui_obj_scroll_to_view(ui_obj* child, bool anim) {
    ui_obj* p = child->parent;
    while (p && !(p->flags & UI_OBJ_FLAG_SCROLLABLE)) p = p->parent;
    if (!p) return;
    ui_obj_update_layout(child);
    ui_area c = child->coords;
    ui_area view = content_area(p);
    int32_t dy = 0, dx = 0;
    // Snap-center aligns only the vertical centres of the child and the ancestor's outer box, and
    // dx stays 0.
    if (p->flags & UI_OBJ_FLAG_SNAP_CENTER) {
        dy = (c.y1 + c.y2) / 2 - (p->coords.y1 + p->coords.y2) / 2;
    } else {
        // Otherwise the minimal shift brings the child's edge into view. The top (or left) edge
        // wins when the child is larger than the view.
        if (c.y1 < view.y1)
            dy = c.y1 - view.y1;
        else if (c.y2 > view.y2)
            dy = c.y2 - view.y2;
        if (c.x1 < view.x1)
            dx = c.x1 - view.x1;
        else if (c.x2 > view.x2)
            dx = c.x2 - view.x2;
    }
    ui_obj_scroll_by_bounded(p, dx, dy, anim);
}
