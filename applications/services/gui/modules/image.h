// Image: shows an image file (the `.bin` image format, or PNG) sized to the picture.
#pragma once

#include "gui/modules/widget.h"

typedef struct Image Image;

extern const ui_class image_lvgl_class;

Image* image_alloc(Widget* parent);
void image_free(Image* image);
Widget* image_get_base(Image* image);
// Shows the file at `path` (null is fatal); when it cannot be read or decoded, shows the 9 x 9
// load-error placeholder and returns false.
bool image_set_source(Image* image, const char* path);
