// Flex layout: a row or a column of child widgets. Children created in a column span its
// width, in a row its height.
#pragma once

#include <cstdint>

#include "gui/modules/widget.h"

typedef struct FlexLayout FlexLayout;

typedef enum : uint8_t {
    FlexLayoutTypeRow = 0,
    FlexLayoutTypeColumn = 1,
} FlexLayoutType;

extern const ui_class flex_layout_lvgl_class;

// Other types are fatal.
FlexLayout* flex_layout_alloc(Widget* parent, FlexLayoutType type);
void flex_layout_free(FlexLayout* layout);
Widget* flex_layout_get_base(FlexLayout* layout);
// The gap between children in pixels.
void flex_layout_set_spacing(FlexLayout* layout, int32_t px);
// Lets a direct child take a share of the free space (null is fatal; a widget that is not a
// direct child of the layout is left unchanged).
void flex_layout_set_child_widget_grow(FlexLayout* layout, Widget* child, uint8_t grow);
