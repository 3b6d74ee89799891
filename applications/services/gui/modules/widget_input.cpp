// Input dispatch over widgets. Handlers may delete widgets, their own screen included (a key that
// changes the screen), and create new ones: dispatch keeps a copy of each child list, offers the
// event only to widgets that existed when the event's dispatch began, and once something was
// deleted touches only objects it can still find under a parent that cannot have gone.
#include "mirt/core/check.h"
#include "mirt/core/memmgr.h"
#include "ui/display.h"
#include "widget_i.h"

namespace {

uint32_t g_serial;     // the last serial handed out
uint32_t g_deletions;  // widgets deleted so far
uint32_t g_depth;      // nesting of dispatch brackets
uint32_t g_newest;     // the newest serial the current event may be offered to

// Keys scroll a widget by this share of its display's height.
constexpr int32_t SCROLL_STEP_DIVISOR = 8;
constexpr uint32_t SNAPSHOT_ON_STACK = 16;

bool default_input(Widget* widget, const InputEvent* event) {
    if (ui_obj_get_scrollbar_mode(widget) == ui_scrollbar_mode::Off) return false;
    if (event->type != InputTypeShort) return false;
    if (event->key != InputKeyUp && event->key != InputKeyDown) return false;
    const int32_t step = ui_obj_get_display(widget)->height / SCROLL_STEP_DIVISOR;
    ui_obj_scroll_by_bounded(widget, 0, event->key == InputKeyUp ? -step : step, false);
    return true;
}

bool is_child(const ui_obj* parent, const ui_obj* candidate) {
    for (uint32_t i = 0; i < ui_obj_get_child_count(parent); i++) {
        if (ui_obj_get_child(parent, int32_t(i)) == candidate) return true;
    }
    return false;
}

// A widget this event may be offered to, or null.
Widget* offerable(ui_obj* obj) {
    if (!ui_obj_is_widget(obj)) return nullptr;  // a root object among the children
    Widget* widget = widget_from_obj(obj);
    return widget && widget->serial <= g_newest ? widget : nullptr;
}

bool offer_children(ui_obj* parent, const InputEvent* event) {
    // Root objects (layer roots, screens) are never deleted by handlers; a widget parent may be.
    const bool parent_is_root = !ui_obj_is_widget(parent);
    const uint32_t count = ui_obj_get_child_count(parent);
    ui_obj* on_stack[SNAPSHOT_ON_STACK];
    ui_obj** children = count <= SNAPSHOT_ON_STACK
                            ? on_stack
                            : static_cast<ui_obj**>(mirt_malloc(count * sizeof(ui_obj*)));
    for (uint32_t i = 0; i < count; i++) children[i] = ui_obj_get_child(parent, int32_t(i));
    const uint32_t deletions = g_deletions;
    bool consumed = false;
    for (uint32_t i = 0; i < count; i++) {
        if (g_deletions != deletions) {
            if (!parent_is_root) break;                    // the parent itself may be gone
            if (!is_child(parent, children[i])) continue;  // deleted meanwhile
        }
        Widget* widget = offerable(children[i]);
        if (widget) consumed |= widget_input(widget, event);
    }
    if (children != on_stack) mirt_free(children);
    return consumed;
}

bool offer(Widget* widget, const InputEvent* event) {
    if (ui_obj_has_flag(widget, UI_OBJ_FLAG_HIDDEN)) return false;
    const uint32_t deletions = g_deletions;
    if (widget->input_feed_callback && widget->input_feed_callback(widget, event)) return true;
    if (g_deletions != deletions) return false;  // the widget may be gone
    if (offer_children(widget, event)) return true;
    if (g_deletions != deletions) return false;
    return default_input(widget, event);
}

}  // namespace

void widget_input_note_created(Widget* widget) {
    widget->serial = ++g_serial;
}

void widget_input_note_deleted() {
    g_deletions++;
}

void widget_input_dispatch_begin() {
    if (g_depth++ == 0) g_newest = g_serial;
}

void widget_input_dispatch_end() {
    mirt_check(g_depth > 0);
    g_depth--;
}

bool widget_input_children(ui_obj* parent, const InputEvent* event) {
    mirt_check(parent && event);
    widget_input_dispatch_begin();
    const bool consumed = offer_children(parent, event);
    widget_input_dispatch_end();
    return consumed;
}

bool widget_input(Widget* widget, const InputEvent* event) {
    mirt_check(widget && event);
    widget_input_dispatch_begin();
    const bool consumed = offer(widget, event);
    widget_input_dispatch_end();
    return consumed;
}
