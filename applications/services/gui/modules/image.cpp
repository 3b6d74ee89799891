/*
 * Wraps one toolkit image in a non-scrolling widget: the constructor creates that image as the
 * widget's child, and setting a source acts on the child, not the widget.
 */
#include "image.h"

#include "mirt/core/check.h"
#include "ui/image.h"

struct Image : Widget {
    ui_obj* image;
};

namespace {

void image_constructor(ui_obj* obj) {
    auto* image = static_cast<Image*>(obj);
    ui_obj_remove_flag(image, UI_OBJ_FLAG_SCROLLABLE);
    image->image = ui_image_create(image);
}

}  // namespace

const ui_class image_lvgl_class = widget_class("image", sizeof(Image), image_constructor);

Image* image_alloc(Widget* parent) {
    return static_cast<Image*>(widget_alloc_class(&image_lvgl_class, parent));
}

void image_free(Image* image) {
    widget_free(image);
}

Widget* image_get_base(Image* image) {
    mirt_check(image);
    return image;
}

bool image_set_source(Image* image, const char* path) {
    mirt_check(image && path);
    // The result is the toolkit's own answer for this path.
    return ui_image_set_src(image->image, path);
}
