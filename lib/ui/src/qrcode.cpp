// QR code through libqrcodegen, drawn as square modules scaled to the object's size.
#include "ui/qrcode.h"

#include <qrcodegen/qrcodegen.h>

#include <cstring>

#include "src/internal.h"
#include "ui/hooks.h"

using namespace ui_internal;

namespace {

// size is the side of the square in pixels; dark and light are the module and background colors.
struct ui_qrcode : ui_obj {
    uint8_t* qr;  // qrcodegen buffer, null before the first update
    int32_t size;
    ui_color dark, light;
};
ui_qrcode* Q(ui_obj* o) {
    return static_cast<ui_qrcode*>(o);
}
const ui_qrcode* Q(const ui_obj* o) {
    return static_cast<const ui_qrcode*>(o);
}

void constructor(ui_obj* o) {
    ui_qrcode* q = Q(o);
    q->size = 50;
    q->dark = UI_COLOR_BLACK;
    q->light = UI_COLOR_WHITE;
    // A QR code starts at 50 px, black on white, and is neither clickable nor scrollable.
    o->flags &= ~(UI_OBJ_FLAG_CLICKABLE | UI_OBJ_FLAG_SCROLLABLE);
}

void destructor(ui_obj* o) {
    ui_free(Q(o)->qr);
}

// Always reports a size x size square; the width hint is ignored.
void content_size(ui_obj* o, int32_t, int32_t* w, int32_t* h) {
    *w = *h = Q(o)->size;
}

// Fills the light square, then draws the dark modules at an integer scale, centered in it.
// Example: size 50 with a 21-module symbol gives scale 2 and an offset of (50 - 42) / 2 = 4.
void draw(ui_obj* o, ui_draw_ctx* ctx) {
    ui_qrcode* q = Q(o);
    ui_area a = content_area(o);
    ui_rect_dsc bg;
    bg.bg_color = q->light;
    bg.blend = ctx->blend;
    ui_area box{a.x1, a.y1, a.x1 + q->size - 1, a.y1 + q->size - 1};
    ui_draw_rect(ctx, box, bg);
    if (!q->qr) return;
    int32_t n = qrcodegen_getSize(q->qr);
    int32_t scale = q->size / n;
    if (scale < 1) scale = 1;
    int32_t off = (q->size - n * scale) / 2;
    ui_rect_dsc m;
    m.bg_color = q->dark;
    m.blend = ctx->blend;
    for (int32_t y = 0; y < n; y++) {
        int32_t run = -1;
        // x runs one past the last column so that a run reaching the right edge is flushed. Each
        // horizontal run of dark modules becomes one rectangle.
        for (int32_t x = 0; x <= n; x++) {
            bool on = x < n && qrcodegen_getModule(q->qr, x, y);
            if (on && run < 0) run = x;
            if (!on && run >= 0) {
                ui_area r{box.x1 + off + run * scale, box.y1 + off + y * scale,
                          box.x1 + off + x * scale - 1, box.y1 + off + (y + 1) * scale - 1};
                ui_draw_rect(ctx, r, m);
                run = -1;
            }
        }
    }
}

}  // namespace

const ui_class ui_qrcode_class = {&ui_obj_class, "qrcode",    sizeof(ui_qrcode),
                                  constructor,   destructor,  nullptr,
                                  draw,          content_size};

ui_obj* ui_qrcode_create(ui_obj* parent) {
    return ui_obj_class_create(&ui_qrcode_class, parent);
}

void ui_qrcode_set_size(ui_obj* o, int32_t px) {
    UI_CHECK(ui_obj_is_kind_of(o, &ui_qrcode_class) && px > 0);
    Q(o)->size = px;
    ui_obj_invalidate(o);
    mark_layout_dirty(o);
}

void ui_qrcode_set_colors(ui_obj* o, ui_color dark, ui_color light) {
    Q(o)->dark = dark;
    Q(o)->light = light;
    ui_obj_invalidate(o);
}

bool ui_qrcode_update(ui_obj* o, const char* text, uint32_t len) {
    UI_CHECK(ui_obj_is_kind_of(o, &ui_qrcode_class) && text);
    ui_qrcode* q = Q(o);
    // The text has to fit in the fixed-size encoder buffers.
    if (len > qrcodegen_BUFFER_LEN_MAX) return false;
    uint8_t* temp = static_cast<uint8_t*>(ui_malloc(qrcodegen_BUFFER_LEN_MAX));
    uint8_t* out = static_cast<uint8_t*>(ui_malloc(qrcodegen_BUFFER_LEN_MAX));
    // qrcodegen_encodeBinary uses its input buffer as scratch space, so the text is copied in
    // rather than passed directly.
    memcpy(temp, text, len);
    bool ok = qrcodegen_encodeBinary(temp, len, out, qrcodegen_Ecc_LOW, qrcodegen_VERSION_MIN,
                                     qrcodegen_VERSION_MAX, qrcodegen_Mask_AUTO, true);
    ui_free(temp);
    // On failure the previous symbol stays in place.
    if (!ok) {
        ui_free(out);
        return false;
    }
    // keep only the bytes the symbol needs
    int32_t n = qrcodegen_getSize(out);
    // qrcodegen stores the side length in byte 0, then one bit per module. For n = 21 that is (441
    // + 7) / 8 + 1 = 56 + 1 = 57 bytes.
    size_t used = size_t((n * n + 7) / 8 + 1);
    ui_free(q->qr);
    q->qr = static_cast<uint8_t*>(ui_realloc(out, used));
    ui_obj_invalidate(o);
    return true;
}

// Returns 0 until a successful update.
int32_t ui_qrcode_get_modules(const ui_obj* o) {
    return Q(o)->qr ? qrcodegen_getSize(Q(o)->qr) : 0;
}

bool ui_qrcode_get_module(const ui_obj* o, int32_t x, int32_t y) {
    return Q(o)->qr && qrcodegen_getModule(Q(o)->qr, x, y);
}
