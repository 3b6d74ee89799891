// Image: shows a `.bin` image file, a PNG file, or an image descriptor in memory (optionally
// magnified by an integer factor without smoothing). Sources that cannot be decoded show the
// load-error placeholder.
#pragma once

#include "ui/draw.h"
#include "ui/obj.h"

extern const ui_class ui_image_class;

ui_obj* ui_image_create(ui_obj* parent);
// Loads a file through the file hooks (".png" by signature, otherwise the `.bin` format).
// Returns false and shows the placeholder when it cannot.
bool ui_image_set_src(ui_obj* img, const char* path);
// Shows pixels the caller owns (kept by pointer; invalidate the object after changing them).
void ui_image_set_src_dsc(ui_obj* img, const ui_image_dsc* dsc);
void ui_image_set_scale(ui_obj* img, int32_t factor);
const ui_image_dsc* ui_image_get_dsc(const ui_obj* img);
bool ui_image_is_error(const ui_obj* img);

// The load-error placeholder: a built-in 9 x 9 one-bit image unless replaced.
const ui_image_dsc* ui_image_placeholder();
void ui_image_set_placeholder(const ui_image_dsc* dsc);  // null restores the built-in one
