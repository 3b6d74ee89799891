/*
 * Implements the flex layout widget: alloc records the row or column type and sets the matching
 * flex flow. The event handler stretches each newly created child across the cross axis, spacing
 * sets one gap for both directions, and grow applies only to direct children.
 */
#include "flex_layout.h"

#include "mirt/core/check.h"

struct FlexLayout : Widget {
    FlexLayoutType type;
};

namespace {

void flex_layout_event(ui_obj* obj, ui_event* event) {
    // Only children created inside the layout are stretched. A child moved in afterwards keeps its
    // own size.
    if (event->code != UI_EVENT_CHILD_CREATED) return;
    auto* layout = static_cast<FlexLayout*>(obj);
    auto* child = static_cast<ui_obj*>(event->param);
    // A column stretches the child to full width; a row stretches it to full height.
    if (layout->type == FlexLayoutTypeColumn) {
        ui_obj_set_width(child, ui_pct(100));
    } else {
        ui_obj_set_height(child, ui_pct(100));
    }
}

}  // namespace

const ui_class flex_layout_lvgl_class =
    widget_class("flex_layout", sizeof(FlexLayout), nullptr, nullptr, flex_layout_event);

FlexLayout* flex_layout_alloc(Widget* parent, FlexLayoutType type) {
    mirt_check(type <= FlexLayoutTypeColumn);
    auto* layout = static_cast<FlexLayout*>(widget_alloc_class(&flex_layout_lvgl_class, parent));
    layout->type = type;
    ui_obj_set_flex_flow(layout,
                         type == FlexLayoutTypeRow ? ui_flex_flow::Row : ui_flex_flow::Column);
    return layout;
}

void flex_layout_free(FlexLayout* layout) {
    widget_free(layout);
}

Widget* flex_layout_get_base(FlexLayout* layout) {
    mirt_check(layout);
    return layout;
}

void flex_layout_set_spacing(FlexLayout* layout, int32_t px) {
    mirt_check(layout);
    // Both pads are set, so the same gap applies whichever flow the layout has.
    ui_obj_set_style_num(layout, UI_PROP_PAD_ROW, px);
    ui_obj_set_style_num(layout, UI_PROP_PAD_COLUMN, px);
}

void flex_layout_set_child_widget_grow(FlexLayout* layout, Widget* child, uint8_t grow) {
    mirt_check(layout && child);
    // A widget that is not a direct child is skipped without error.
    if (ui_obj_get_parent(child) != layout) return;
    ui_obj_set_flex_grow(child, grow);
}
