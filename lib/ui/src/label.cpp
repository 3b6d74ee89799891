// Label: line breaking, long modes, recolour markup and scroll animations.
#include "ui/label.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "src/internal.h"
#include "ui/anim.h"
#include "ui/hooks.h"

using namespace ui_internal;

namespace {

// The label object extends ui_obj. Its class record gives sizeof(ui_label) as the object size, so
// every object created through ui_label_class has room for these fields after the base part.
struct ui_label : ui_obj {
    // Heap copy owned by the label. It is made in ui_label_set_text and freed in the destructor,
    // and it is null until text is first set. Readers treat null as empty text.
    char* text;
    ui_label_long mode;
    bool recolor;
    // Scroll speed in pixels per second. It is only used to derive the animation time when
    // duration is 0.
    uint32_t speed;
    uint32_t duration;  // of one scroll pass, overrides speed when not 0
    int32_t offset;     // current horizontal scroll offset
    // anim_dist and anim_time hold the values that refresh_scroll last started an animation with.
    // They let it skip restarting when neither has changed.
    int32_t anim_dist;  // distance the running animation covers (0: none)
    uint32_t anim_time;
};

// Unchecked downcast. Of the public entry points, only ui_label_set_text verifies that the object
// is a label.
ui_label* L(ui_obj* o) {
    return static_cast<ui_label*>(o);
}
const ui_label* L(const ui_obj* o) {
    return static_cast<const ui_label*>(o);
}

bool is_hex(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Walks the text code point by code point, consuming recolour markup.
struct Cursor {
    std::string_view text;
    size_t pos = 0;
    bool recolor = false;
    bool in_color = false;
    ui_color color{};

    // With recolor on, a '#' closes an open colour span, and '#RRGGBB ' (hash, six hex digits,
    // space: 8 bytes) opens one. For "#ff0000 red#", the opening consumes 8 bytes and sets color
    // and in_color, and the final '#' consumes 1 byte. Any other '#' stops the loop and is drawn
    // as text.
    void skip_markup() {
        while (recolor && pos < text.size() && text[pos] == '#') {
            if (in_color) {
                in_color = false;
                pos++;
                continue;
            }
            // Needs at least 8 bytes left from pos, with the space at pos+7, before the six digits
            // are inspected.
            if (pos + 7 < text.size() + 0 && text.size() - pos >= 8 && text[pos + 7] == ' ') {
                bool hex = true;
                for (int i = 1; i <= 6; i++) hex = hex && is_hex(text[pos + i]);
                if (hex) {
                    char buf[7];
                    memcpy(buf, &text[pos + 1], 6);
                    buf[6] = 0;
                    color = ui_color_hex(uint32_t(strtoul(buf, nullptr, 16)));
                    in_color = true;
                    pos += 8;
                    continue;
                }
            }
            break;  // a literal '#'
        }
    }
    // Next code point, 0 at the end.
    uint32_t next() {
        // Markup is skipped first, so markup bytes are never returned as code points. ui_utf8_next
        // advances pos past one code point.
        skip_markup();
        if (pos >= text.size()) return 0;
        return ui_utf8_next(text, &pos);
    }
};

struct Metrics {
    const ui_font* font;
    int32_t letter_space;
    int32_t line_space;
};

Metrics metrics(const ui_obj* o) {
    return Metrics{ui_obj_get_style_font(o), ui_obj_get_style_num(o, UI_PROP_TEXT_LETTER_SPACE),
                   ui_obj_get_style_num(o, UI_PROP_TEXT_LINE_SPACE)};
}

// Finds the end of the line that starts at c->pos within max_w (max_w < 0: no wrapping).
// Returns the byte end of the line's text; *next gets the start of the following line.
size_t line_end(Cursor c, const Metrics& m, int32_t max_w, size_t* next, int32_t* width) {
    // x is the pen position including a trailing letter_space after each glyph. Reported widths
    // subtract one letter_space to drop it. space_pos SIZE_MAX means no break point has been seen
    // on this line yet.
    int32_t x = 0, w_at_space = 0;
    size_t space_pos = SIZE_MAX;
    size_t start = c.pos;
    bool any = false;
    // The Cursor is taken by value, so scanning leaves the caller's cursor where it was. Callers
    // advance their own cursor to *next afterwards.
    while (true) {
        c.skip_markup();
        size_t at = c.pos;
        uint32_t cp = c.next();
        if (cp == 0) {
            *next = c.pos;
            *width = any ? x - m.letter_space : 0;
            return at;
        }
        // The newline itself belongs to neither line: the text ends before it and the next line
        // starts after it.
        if (cp == '\n') {
            *next = c.pos;
            *width = any ? x - m.letter_space : 0;
            return at;
        }
        int32_t adv = ui_font_glyph(m.font, cp)->adv_w;
        // A line breaks only after at least one glyph has been placed, so a glyph wider than max_w
        // still gets a line of its own and the scan always progresses. With max_w 50, adv 10 and
        // letter_space 2, four glyphs give x=48, and 48+10 > 50 breaks before the fifth.
        if (max_w >= 0 && any && x + adv > max_w) {
            // Breaking at the last space ends the text before the space and starts the next line
            // one byte after it. The width is measured up to just before the space.
            if (space_pos != SIZE_MAX) {
                *next = space_pos + 1;
                *width = w_at_space;
                return space_pos;
            }
            *next = at;
            *width = x - m.letter_space;
            return at;
        }
        // A space at the very start of a line is not a break point, so it cannot produce an empty
        // line.
        if (cp == ' ' && at > start) {
            space_pos = at;
            w_at_space = any ? x - m.letter_space : 0;
        }
        x += adv + m.letter_space;
        any = true;
    }
}

// Only Wrap and Dots wrap to the available width. Every other mode returns -1, meaning lines end
// only at '\n' or the end of text.
int32_t wrap_width(const ui_obj* o, int32_t avail) {
    ui_label_long mode = L(o)->mode;
    return (mode == ui_label_long::Wrap || mode == ui_label_long::Dots) ? avail : -1;
}

// Counts lines by repeated line_end calls. Height is n*line_height + (n-1)*line_space, e.g. 3
// lines at 16 px with 4 px spacing give 56. Because of the do-while, empty text still counts as
// one line.
void text_size(const ui_obj* o, int32_t max_w, int32_t* w, int32_t* h, int32_t* lines) {
    const ui_label* l = L(o);
    Metrics m = metrics(o);
    Cursor c{l->text ? l->text : "", 0, l->recolor};
    int32_t n = 0, widest = 0;
    do {
        size_t next;
        int32_t lw;
        line_end(c, m, max_w, &next, &lw);
        // carry the colour state over the line
        while (c.pos < next) c.next();
        c.pos = next;
        widest = std::max(widest, lw);
        n++;
    } while (c.pos < c.text.size());
    *w = widest;
    *h = n * m.font->line_height + (n - 1) * m.line_space;
    if (lines) *lines = n;
}

// Size-to-content hook used by the layout; the available width only matters in the wrapping modes.
void content_size(ui_obj* o, int32_t avail_w, int32_t* w, int32_t* h) {
    text_size(o, wrap_width(o, avail_w), w, h, nullptr);
}

// Spacing between the two copies of the text in circular scrolling, equal to three space advances.
int32_t gap_width(const ui_obj* o) {
    return 3 * ui_font_glyph(ui_obj_get_style_font(o), ' ')->adv_w;
}

// Animation callback. Redraws only when the offset actually changes.
void offset_exec(void* var, int32_t v) {
    ui_label* l = static_cast<ui_label*>(var);
    if (l->offset == v) return;
    l->offset = v;
    ui_obj_invalidate(l);
}

// Scroll mode moves between 0 and -(tw-avail) and back. Circular mode moves by tw+gap and then
// restarts, while draw paints a second copy anim_dist further right. With tw 120, avail 80 and gap
// 12, Scroll gives 40 and circular gives 132.
void refresh_scroll(ui_obj* o) {
    ui_label* l = L(o);
    bool scrolling = l->mode == ui_label_long::Scroll || l->mode == ui_label_long::ScrollCircular;
    int32_t dist = 0;
    // Empty coords mean the label has not been laid out yet. The SIZE_CHANGED event from the
    // layout calls this again later.
    if (scrolling && !o->coords.empty()) {
        int32_t tw, th;
        text_size(o, -1, &tw, &th, nullptr);
        int32_t avail = content_area(o).w();
        if (tw > avail)
            dist = l->mode == ui_label_long::ScrollCircular ? tw + gap_width(o) : tw - avail;
    }
    uint32_t time = dist ? (l->duration ? l->duration : ui_anim_speed_to_time(l->speed, dist)) : 0;
    // With unchanged distance and time, the running animation is kept so the offset does not jump
    // back to 0.
    if (dist == l->anim_dist && time == l->anim_time) return;
    l->anim_dist = dist;
    l->anim_time = time;
    ui_anim_delete(l, offset_exec);
    l->offset = 0;
    ui_obj_invalidate(o);
    if (!dist) return;
    ui_anim a;
    ui_anim_init(&a);
    a.var = l;
    a.exec_cb = offset_exec;
    a.start_value = 0;
    a.end_value = -dist;
    a.duration = time;
    a.repeat_count = UI_ANIM_REPEAT_INFINITE;
    // Playback is set only for Scroll, making it go back and forth. Circular restarts from 0,
    // where the second copy has just arrived.
    if (l->mode == ui_label_long::Scroll) a.playback_duration = time;
    ui_anim_start(&a);
}

// A size change alters the available width and so the scroll distance.
void event(ui_obj* o, ui_event* e) {
    if (e->code == UI_EVENT_SIZE_CHANGED) refresh_scroll(o);
}

// Draws code points from the cursor up to byte end and leaves the cursor after them. Colour markup
// met on the way updates the cursor's colour state.
void draw_line(ui_draw_ctx* ctx, const Metrics& m, Cursor* c, size_t end, int32_t x, int32_t y,
               ui_color color, ui_opa opa, bool dots) {
    while (true) {
        c->skip_markup();
        if (c->pos >= end) break;
        uint32_t cp = c->next();
        if (!cp) break;
        const ui_glyph* g = ui_font_glyph(m.font, cp);
        // Glyphs past the right clip edge are still consumed, so the colour state stays correct,
        // but they are not drawn.
        if (x > ctx->clip.x2) {
            continue;  // keep consuming for the colour state
        }
        // A glyph is drawn when its advance reaches the clip's left edge. It uses the open markup
        // colour if there is one, otherwise the style colour.
        if (x + g->adv_w >= ctx->clip.x1)
            ui_draw_glyph(ctx, m.font, g, x, y, c->in_color ? c->color : color, opa, ctx->blend);
        x += g->adv_w + m.letter_space;
    }
    if (dots) {
        const ui_glyph* g = ui_font_glyph(m.font, '.');
        for (int i = 0; i < 3; i++, x += g->adv_w + m.letter_space)
            ui_draw_glyph(ctx, m.font, g, x, y, c->in_color ? c->color : color, opa, ctx->blend);
    }
}

void draw(ui_obj* o, ui_draw_ctx* ctx) {
    ui_label* l = L(o);
    if (!l->text || !l->text[0]) return;
    ui_opa opa = ui_opa(ui_obj_get_style_num(o, UI_PROP_TEXT_OPA));
    if (!opa) return;
    ui_color color = ui_obj_get_style_color(o, UI_PROP_TEXT_COLOR);
    Metrics m = metrics(o);
    ui_area content = content_area(o);
    ui_area clip;
    // Nothing is drawn when the content box lies outside the clip. Otherwise the clip is narrowed
    // to the content box and restored at the end.
    if (!ui_area_intersect(&clip, content, ctx->clip)) return;
    ui_area saved = ctx->clip;
    ctx->clip = clip;
    int32_t avail = content.w();
    int32_t max_w = wrap_width(o, avail);
    ui_text_align align = ui_text_align(ui_obj_get_style_num(o, UI_PROP_TEXT_ALIGN));
    int32_t total_lines = 0, tw, th;
    int32_t visible = INT32_MAX;
    if (l->mode == ui_label_long::Dots) {
        text_size(o, max_w, &tw, &th, &total_lines);
        // Lines that fit, at least 1. For height 50, line_height 16 and line_space 4:
        // (50+4)/(16+4) = 2.
        visible = std::max(1, (content.h() + m.line_space) / (m.font->line_height + m.line_space));
    }
    Cursor c{l->text, 0, l->recolor};
    int32_t y = content.y1;
    for (int32_t line = 0; c.pos < c.text.size() || line == 0; line++) {
        size_t next;
        int32_t lw;
        // The dots go on the last visible line only when more lines follow it.
        bool dots = l->mode == ui_label_long::Dots && line == visible - 1 && total_lines > visible;
        int32_t limit = max_w;
        if (dots)
            limit = std::max(avail - 3 * (ui_font_glyph(m.font, '.')->adv_w + m.letter_space), 0);
        size_t end = line_end(c, m, limit, &next, &lw);
        if (dots) lw += 3 * (ui_font_glyph(m.font, '.')->adv_w + m.letter_space);
        int32_t x = content.x1;
        // Lines wider than the box (scroll and clip modes) stay left-aligned, so scrolling starts
        // from the text's beginning.
        bool fits = lw <= avail;
        if (fits && align == ui_text_align::Center) x += (avail - lw) / 2;
        if (fits && align == ui_text_align::Right) x += avail - lw;
        if (y > clip.y2) break;
        if (y + m.font->line_height > clip.y1) {
            // Circular mode draws a second copy anim_dist to the right from a copied cursor, so
            // both copies start with the same colour state. The main draw then advances c.
            if (l->anim_dist && l->mode == ui_label_long::ScrollCircular) {
                Cursor c2 = c;
                draw_line(ctx, m, &c2, end, x + l->offset + l->anim_dist, y, color, opa, false);
                draw_line(ctx, m, &c, end, x + l->offset, y, color, opa, false);
            } else {
                draw_line(ctx, m, &c, end, x + (l->anim_dist ? l->offset : 0), y, color, opa, dots);
            }
        }
        while (c.pos < next && c.pos < c.text.size()) c.next();
        c.pos = next;
        y += m.font->line_height + m.line_space;
        if (dots) break;
    }
    ctx->clip = saved;
}

// Labels start in Wrap mode at the default speed and are neither clickable nor scrollable.
void constructor(ui_obj* o) {
    ui_label* l = L(o);
    l->speed = UI_LABEL_DEFAULT_SPEED;
    l->mode = ui_label_long::Wrap;
    o->flags &= ~(UI_OBJ_FLAG_CLICKABLE | UI_OBJ_FLAG_SCROLLABLE);
}

void destructor(ui_obj* o) {
    ui_free(L(o)->text);
    L(o)->text = nullptr;
}

// The text size can change, so the display's layout is marked dirty and the scroll distance is
// recomputed.
void text_changed(ui_obj* o) {
    ui_obj_invalidate(o);
    mark_layout_dirty(o);
    refresh_scroll(o);
}

}  // namespace

const ui_class ui_label_class = {&ui_obj_class, "label", sizeof(ui_label), constructor, destructor,
                                 event,         draw,    content_size};

ui_obj* ui_label_create(ui_obj* parent) {
    return ui_obj_class_create(&ui_label_class, parent);
}

// Identical text returns early with no reallocation and no redraw. The copy is made before the old
// buffer is freed, so text that points into the current buffer is copied first.
void ui_label_set_text(ui_obj* o, const char* text) {
    UI_CHECK(ui_obj_is_kind_of(o, &ui_label_class) && text);
    ui_label* l = L(o);
    if (l->text && strcmp(l->text, text) == 0) return;
    char* copy = ui_strdup(text);
    ui_free(l->text);
    l->text = copy;
    text_changed(o);
}

void ui_label_set_text_fmt(ui_obj* o, const char* fmt, ...) {
    char buf[256];
    va_list ap;
    va_start(ap, fmt);
    // vsnprintf returns the full length the output needs, excluding the terminator. Outputs of 256
    // bytes or more are formatted again into a heap buffer of n+1 bytes. That second pass needs a
    // new va_start, because the first pass consumed the list.
    int n = vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    if (n < int(sizeof buf)) {
        ui_label_set_text(o, buf);
        return;
    }
    char* big = static_cast<char*>(ui_malloc(size_t(n) + 1));
    va_start(ap, fmt);
    vsnprintf(big, size_t(n) + 1, fmt, ap);
    va_end(ap);
    ui_label_set_text(o, big);
    ui_free(big);
}

const char* ui_label_get_text(const ui_obj* o) {
    return L(o)->text ? L(o)->text : "";
}

void ui_label_set_long_mode(ui_obj* o, ui_label_long mode) {
    // Accepts only modes up to Clip.
    UI_CHECK(uint8_t(mode) <= uint8_t(ui_label_long::Clip));
    L(o)->mode = mode;
    text_changed(o);
}
ui_label_long ui_label_get_long_mode(const ui_obj* o) {
    return L(o)->mode;
}

void ui_label_set_recolor(ui_obj* o, bool on) {
    L(o)->recolor = on;
    text_changed(o);
}

// Speed must be positive because it is used to derive the animation time.
void ui_label_set_scroll_speed(ui_obj* o, uint32_t px_per_s) {
    UI_CHECK(px_per_s > 0);
    L(o)->speed = px_per_s;
    refresh_scroll(o);
}

// Setting 0 goes back to speed-based timing.
void ui_label_set_scroll_duration(ui_obj* o, uint32_t ms) {
    L(o)->duration = ms;
    refresh_scroll(o);
}

int32_t ui_label_get_scroll_offset(const ui_obj* o) {
    return L(o)->offset;
}

// Widest line when lines break only at '\n'.
int32_t ui_label_get_text_width(const ui_obj* o) {
    int32_t w, h;
    text_size(o, -1, &w, &h, nullptr);
    return w;
}
