// The widget base: every GUI module is a toolkit object whose class derives from
// widget_lvgl_class. A widget may take keys through its input-feed callback; widget_input offers
// an event to a widget and its widget children (the GUI's input routing calls it for every widget
// child of a layer root). All calls are made with the GUI lock held.
#pragma once

#include "gui/modules/gui_types.h"
#include "input/input.h"
#include "ui/obj.h"

struct Widget;

// True when the callback consumed the event.
typedef bool (*WidgetInputFeedCallback)(Widget* widget, const InputEvent* event);

// The toolkit object (its `base` part) plus the input-feed callback (null by default). Module
// records derive from Widget in turn, so a module's record is its own widget.
struct Widget : ui_obj {
    WidgetInputFeedCallback input_feed_callback;
    uint32_t serial;  // creation order, so that input dispatch can tell new widgets apart
};

// The class of plain widgets and the base of every module class. Its constructor turns the
// scrollbar off.
extern const ui_class widget_lvgl_class;

// A module class derived from widget_lvgl_class (constructors run base first, destructors the
// other way round).
constexpr ui_class widget_class(const char* name, uint32_t instance_size,
                                void (*constructor)(ui_obj*) = nullptr,
                                void (*destructor)(ui_obj*) = nullptr,
                                void (*event)(ui_obj*, ui_event*) = nullptr) {
    return ui_class{&widget_lvgl_class, name,  instance_size, constructor,
                    destructor,         event, nullptr,       nullptr};
}

// A plain container under `parent` (null is fatal).
Widget* widget_alloc(Widget* parent);
// Deletes the widget and everything under it.
void widget_free(Widget* widget);

// For module classes: creates an object of `cls` (which must derive from widget_lvgl_class)
// under `parent` (null is fatal).
Widget* widget_alloc_class(const ui_class* cls, Widget* parent);
// The widget an object is, or null when its class does not derive from widget_lvgl_class.
Widget* widget_from_obj(ui_obj* obj);
// The object as a parent for widgets: layer roots are toolkit objects, typed as Widget* so that
// widgets can be created under them; only their toolkit part is ever used.
Widget* widget_parent_from_obj(ui_obj* obj);

void widget_set_visible(Widget* widget, bool visible);
bool widget_is_visible(const Widget* widget);
// Leaves the widget out of its parent's layout.
void widget_set_ignore_layout(Widget* widget, bool ignore);
void widget_set_width(Widget* widget, int32_t width);
int32_t widget_get_width(const Widget* widget);
void widget_set_height(Widget* widget, int32_t height);
int32_t widget_get_height(const Widget* widget);
void widget_set_size(Widget* widget, int32_t width, int32_t height);
void widget_set_width_content(Widget* widget);
void widget_set_height_content(Widget* widget);
void widget_set_pos_y(Widget* widget, int32_t y);
void widget_set_pos(Widget* widget, int32_t x, int32_t y);
// AlignMax and above are fatal.
void widget_set_align(Widget* widget, Align align);
// Off 0, On 1, Active 2, Auto 3; anything else is fatal.
void widget_set_scrollbar_mode(Widget* widget, ui_scrollbar_mode mode);
void widget_set_background_color(Widget* widget, Color color);
void widget_set_padding(Widget* widget, int32_t left, int32_t right, int32_t top, int32_t bottom);
// Normal 0 to Difference 4; anything else is fatal.
void widget_set_blend_mode(Widget* widget, ui_blend mode);
void widget_set_input_feed_callback(Widget* widget, WidgetInputFeedCallback callback);

// Offers an event: a hidden widget takes nothing; then its input-feed callback; then every
// widget child (all of them); then, when the scrollbar is not off, a short Up or Down scrolls by
// an eighth of the display's height. True when consumed. A handler may delete widgets (its own
// screen included): dispatch then stops going deeper into what may have gone.
bool widget_input(Widget* widget, const InputEvent* event);
// Offers an event to every widget child of `parent` (all of them); true when any consumed it.
bool widget_input_children(ui_obj* parent, const InputEvent* event);
// Bracket the offering of one event to several roots (the GUI's routing over its layers and
// displays): widgets that handlers create in between are not offered that same event, so a key
// that opens a new screen does not act on the new screen too. widget_input and
// widget_input_children bracket themselves; brackets nest.
void widget_input_dispatch_begin();
void widget_input_dispatch_end();
