// Image object: file sources through the decoders, caller buffers, integer scaling, recolour.
#include "ui/image.h"

#include "src/internal.h"
#include "ui/hooks.h"
#include "ui/image_decoder.h"

using namespace ui_internal;

namespace {

// 9 x 9 one-bit placeholder: a framed cross (I1, palette black transparent / white).
const uint8_t kPlaceholderData[] = {
    0x00, 0x00, 0x00, 0x00, 0xFF, 0xFF, 0xFF, 0xFF,  // palette
    0xFF, 0x80, 0xC1, 0x80, 0xA2, 0x80, 0x94, 0x80, 0x88,
    0x80, 0x94, 0x80, 0xA2, 0x80, 0xC1, 0x80, 0xFF, 0x80,
};
const ui_image_dsc kPlaceholder{ui_cf::I1, 9, 9, 2, kPlaceholderData, sizeof kPlaceholderData};
const ui_image_dsc* g_placeholder = &kPlaceholder;

// src is one of four things: null, the placeholder, &decoded.dsc after a file loads, or a caller's
// descriptor that the object does not own. Only decoded is freed by the object.
struct ui_image : ui_obj {
    ui_decoded_image decoded;  // owned pixels of a file source
    const ui_image_dsc* src;   // what is shown
    int32_t scale;
    bool error;
};

ui_image* I(ui_obj* o) {
    return static_cast<ui_image*>(o);
}
const ui_image* I(const ui_obj* o) {
    return static_cast<const ui_image*>(o);
}

void constructor(ui_obj* o) {
    I(o)->scale = 1;
    o->flags &= ~(UI_OBJ_FLAG_CLICKABLE | UI_OBJ_FLAG_SCROLLABLE);
}

void destructor(ui_obj* o) {
    ui_decoded_image_free(&I(o)->decoded);
}

// Content size is the source size times the integer scale, so the 9 by 9 placeholder at scale 3
// asks for 27 by 27.
void content_size(ui_obj* o, int32_t, int32_t* w, int32_t* h) {
    const ui_image* img = I(o);
    *w = img->src ? img->src->w * img->scale : 0;
    *h = img->src ? img->src->h * img->scale : 0;
}

void draw(ui_obj* o, ui_draw_ctx* ctx) {
    const ui_image* img = I(o);
    if (!img->src) return;
    ui_image_draw_dsc d;
    d.opa = ui_opa(ui_obj_get_style_num(o, UI_PROP_IMAGE_OPA));
    d.recolor = ui_obj_get_style_color(o, UI_PROP_IMAGE_RECOLOR);
    d.recolor_opa = ui_opa(ui_obj_get_style_num(o, UI_PROP_IMAGE_RECOLOR_OPA));
    d.blend = ctx->blend;
    d.scale = img->scale;
    ui_area content = content_area(o);
    ui_draw_image(ctx, content, *img->src, d);
}

// The object needs both a redraw and a relayout, since a new source or scale can change the
// content size.
void changed(ui_obj* o) {
    ui_obj_invalidate(o);
    mark_layout_dirty(o);
}

}  // namespace

const ui_class ui_image_class = {&ui_obj_class, "image", sizeof(ui_image), constructor, destructor,
                                 nullptr,       draw,    content_size};

ui_obj* ui_image_create(ui_obj* parent) {
    return ui_obj_class_create(&ui_image_class, parent);
}

bool ui_image_set_src(ui_obj* o, const char* path) {
    UI_CHECK(ui_obj_is_kind_of(o, &ui_image_class) && path);
    ui_image* img = I(o);
    // The old decoded pixels are freed first, so src is repointed before anything draws again.
    ui_decoded_image_free(&img->decoded);
    img->error = !ui_image_load_file(path, &img->decoded);
    // A failed load still shows something: the placeholder, with error set and false returned.
    img->src = img->error ? g_placeholder : &img->decoded.dsc;
    changed(o);
    return !img->error;
}

void ui_image_set_src_dsc(ui_obj* o, const ui_image_dsc* dsc) {
    UI_CHECK(ui_obj_is_kind_of(o, &ui_image_class));
    ui_image* img = I(o);
    ui_decoded_image_free(&img->decoded);
    img->error = false;
    // The descriptor is only borrowed, so it must outlive its use here. A null dsc shows nothing
    // and makes the content size zero.
    img->src = dsc;
    changed(o);
}

void ui_image_set_scale(ui_obj* o, int32_t factor) {
    UI_CHECK(factor >= 1);
    I(o)->scale = factor;
    changed(o);
}

const ui_image_dsc* ui_image_get_dsc(const ui_obj* o) {
    return I(o)->src;
}
bool ui_image_is_error(const ui_obj* o) {
    return I(o)->error;
}
const ui_image_dsc* ui_image_placeholder() {
    return g_placeholder;
}
void ui_image_set_placeholder(const ui_image_dsc* dsc) {
    // Null restores the built-in placeholder. Images that already failed keep the pointer they
    // took, so a replaced descriptor must stay alive while they show it.
    g_placeholder = dsc ? dsc : &kPlaceholder;
}
