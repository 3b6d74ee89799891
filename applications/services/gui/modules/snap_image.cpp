/*
 * Captures the display's current frame into a widget-owned buffer shown through a canvas, then
 * optionally blurs and darkens it in place. The constructor sizes the buffer from the display and
 * binds the canvas to it with the display's width, height and colour format. Capture copies the
 * display's buffer, runs the blur passes, then dims and invalidates the canvas. A second
 * frame-sized buffer is allocated on the first capture that blurs and kept until destruction.
 */
#include "snap_image.h"

#include <cstring>

#include "mirt/core/check.h"
#include "mirt/core/memmgr.h"
#include "ui/canvas.h"
#include "ui/display.h"

struct SnapImage : Widget {
    ui_obj* canvas;
    uint8_t* buffer;   // one frame of the display
    uint8_t* scratch;  // the previous pass of the blur
    uint32_t size;
    // Indexed by SnapImageEffect; a strength of 0 leaves that effect out.
    uint8_t strength[SnapImageEffectMax];
};

namespace {

constexpr uint32_t BYTES_PER_PIXEL = 3;
constexpr uint32_t BLUR_STRENGTH_PER_PASS = 127;

// One 3 x 3 box blur pass: each channel becomes the sum over the neighbourhood, clipped at the
// frame's edges, divided by 9 (so edge pixels come out darker).
void blur_pass(uint8_t* frame, uint8_t* copy, int32_t width, int32_t height) {
    const size_t stride = size_t(width) * BYTES_PER_PIXEL;
    // Each pass reads from the untouched copy, so every output pixel averages the original
    // neighbours, not ones already blurred in this pass.
    memcpy(copy, frame, stride * height);
    for (int32_t y = 0; y < height; y++) {
        for (int32_t x = 0; x < width; x++) {
            uint32_t sum[BYTES_PER_PIXEL] = {};
            for (int32_t ny = y - 1; ny <= y + 1; ny++) {
                if (ny < 0 || ny >= height) continue;
                for (int32_t nx = x - 1; nx <= x + 1; nx++) {
                    if (nx < 0 || nx >= width) continue;
                    const uint8_t* p = copy + ny * stride + nx * BYTES_PER_PIXEL;
                    for (uint32_t c = 0; c < BYTES_PER_PIXEL; c++) sum[c] += p[c];
                }
            }
            uint8_t* out = frame + y * stride + x * BYTES_PER_PIXEL;
            for (uint32_t c = 0; c < BYTES_PER_PIXEL; c++) out[c] = uint8_t(sum[c] / 9);
        }
    }
}

void dim(uint8_t* frame, uint32_t pixels, uint8_t strength) {
    for (uint32_t i = 0; i < pixels; i++) {
        uint8_t* p = frame + i * BYTES_PER_PIXEL;
        const ui_color c = ui_color_darken(ui_color{p[0], p[1], p[2]}, strength);
        p[0] = c.b;
        p[1] = c.g;
        p[2] = c.r;
    }
}

void snap_constructor(ui_obj* obj) {
    auto* snap = static_cast<SnapImage*>(obj);
    ui_obj_remove_flag(snap, UI_OBJ_FLAG_SCROLLABLE);
    ui_display* display = ui_obj_get_display(snap);
    snap->size = ui_display_buffer_size(display);
    snap->buffer = static_cast<uint8_t*>(mirt_malloc(snap->size));
    snap->canvas = ui_canvas_create(snap);
    ui_canvas_set_buffer(snap->canvas, snap->buffer, display->width, display->height, display->cf);
}

void snap_destructor(ui_obj* obj) {
    auto* snap = static_cast<SnapImage*>(obj);
    mirt_free(snap->buffer);
    mirt_free(snap->scratch);
}

}  // namespace

const ui_class snap_image_lvgl_class =
    widget_class("snap_image", sizeof(SnapImage), snap_constructor, snap_destructor);

SnapImage* snap_image_alloc(Widget* parent) {
    return static_cast<SnapImage*>(widget_alloc_class(&snap_image_lvgl_class, parent));
}

void snap_image_free(SnapImage* snap) {
    widget_free(snap);
}

Widget* snap_image_get_base(SnapImage* snap) {
    mirt_check(snap);
    return snap;
}

void snap_image_set_effect(SnapImage* snap, SnapImageEffect effect, uint8_t strength) {
    mirt_check(snap && effect < SnapImageEffectMax);
    snap->strength[effect] = strength;
}

void snap_image_capture_display(SnapImage* snap) {
    mirt_check(snap);
    const ui_display* display = ui_obj_get_display(snap);
    // Capture copies `size` bytes, so the display's buffer must exist and be exactly as large as
    // the one allocated in the constructor.
    mirt_check(display->buf && display->stride * uint32_t(display->height) == snap->size);
    memcpy(snap->buffer, display->buf, snap->size);
    const uint8_t blur = snap->strength[SnapImageEffectBlur];
    const uint8_t darken = snap->strength[SnapImageEffectDim];
    // Any non-zero strength requires RGB888, even a blur too weak for a single pass.
    if (blur || darken) mirt_check(display->cf == ui_cf::RGB888);
    // 127 per pass: 0 to 126 give no pass, 127 to 253 one, 254 and 255 two.
    const uint32_t passes = blur / BLUR_STRENGTH_PER_PASS;
    // The scratch buffer is allocated only once a blur pass is actually needed, then reused.
    if (passes && !snap->scratch) snap->scratch = static_cast<uint8_t*>(mirt_malloc(snap->size));
    for (uint32_t i = 0; i < passes; i++) {
        blur_pass(snap->buffer, snap->scratch, display->width, display->height);
    }
    if (darken) dim(snap->buffer, uint32_t(display->width * display->height), darken);
    ui_obj_invalidate(snap->canvas);
}

const uint8_t* snap_image_get_buffer(const SnapImage* snap) {
    mirt_check(snap);
    return snap->buffer;
}
