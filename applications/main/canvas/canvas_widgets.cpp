/*
 * Keeps the canvas's widgets in a fixed dictionary of up to CANVAS_WIDGETS_MAX entries keyed by
 * element id, and turns elements into GUI widgets. canvas_element_update finds or adds the entry,
 * builds or refreshes the widget under the GUI lock, positions it, and arms a one-shot event loop
 * timer when the element has a time-out. The timer callback removes that entry by id and stops the
 * canvas once none is left. After each change, canvas_check_back_screen_empty hides the back
 * display's mirror while any widget is on that display.
 */
#include <cstring>

#include "applications/main/canvas/canvas_i.h"
#include "applications/main/canvas/canvas_place.h"
#include "applications/services/storage/storage.h"
#include "mirt/core/check.h"
#include "mirt/core/log.h"
#include "mirt/core/memmgr.h"
#include "mirt/core/record.h"

namespace {

constexpr const char* kTag = "Canvas";
constexpr uint32_t kMsPerSecond = 1000;

// Linear search by string over at most 64 entries.
CanvasWidgetsEntry* find_entry(CanvasWidgetsDict* dict, const char* id) {
    for (size_t i = 0; i < dict->size; i++) {
        if (strcmp(dict->entries[i].id, id) == 0) return &dict->entries[i];
    }
    return nullptr;
}

void remove_entry(CanvasWidgetsDict* dict, CanvasWidgetsEntry* entry) {
    mirt_free(entry->id);
    const size_t index = (size_t)(entry - dict->entries);
    // Later entries shift down one slot, keeping insertion order. Because entries move in memory,
    // timer contexts hold a copy of the id rather than an entry pointer.
    memmove(entry, entry + 1, (dict->size - index - 1) * sizeof(*entry));
    dict->size--;
}

Widget* widget_base(const CanvasWidget* widget) {
    switch (widget->type) {
        case CanvasElementTypeImage:
            return image_get_base(widget->image);
        case CanvasElementTypeText:
            return label_get_base(widget->text);
        case CanvasElementTypeCountdown:
            return countdown_get_base(widget->countdown);
    }
    mirt_crash("canvas: element type");
}

// Files above the byte budget are not handed to the decoder at all.
bool image_within_budget(const char* path) {
    auto* storage = static_cast<Storage*>(mirt_record_open(RECORD_STORAGE));
    FileInfo info{};
    const FS_Error error = storage_common_stat(storage, path, &info);
    mirt_record_close(RECORD_STORAGE);
    // A failed stat still lets the path through, so only a file known to be too large is refused.
    return error != FSE_OK || info.size <= CANVAS_IMAGE_BYTES_MAX;
}

void update_specific(CanvasWidget* widget, const CanvasElement* element, Widget* root) {
    switch (element->type) {
        case CanvasElementTypeImage: {
            // Widgets are allocated only on first use, so updating an existing element of the same
            // type reuses and reconfigures its widget.
            if (widget->image == nullptr) widget->image = image_alloc(root);
            const char* path = mirt_string_get_cstr(element->image.file_path);
            if (image_within_budget(path)) {
                image_set_source(widget->image, path);
            } else {
                MIRT_LOG_W(kTag, "Image over %u bytes, not shown",
                           (unsigned)CANVAS_IMAGE_BYTES_MAX);
            }
            break;
        }
        case CanvasElementTypeText: {
            const CanvasElementText& text = element->text;
            if (widget->text == nullptr) widget->text = label_alloc(root);
            label_set_text(widget->text, text.text_str);
            label_set_font(widget->text, text.font);
            label_set_text_color(widget->text, text.color);
            if (text.width != 0) {
                widget_set_width(label_get_base(widget->text), (int32_t)text.width);
            } else {
                widget_set_width_content(label_get_base(widget->text));
            }
            if (text.scroll_rate_cpm != 0) {
                label_set_long_content_mode(
                    widget->text, LabelLongContentModeScrollCircular,
                    label_calculate_scroll_duration(widget->text, text.scroll_rate_cpm));
            } else {
                label_set_long_content_mode(widget->text, LabelLongContentModeClip, 0);
            }
            break;
        }
        case CanvasElementTypeCountdown:
            if (widget->countdown == nullptr) widget->countdown = countdown_alloc(root);
            countdown_set_text_color(widget->countdown, element->countdown.color);
            countdown_begin(widget->countdown, element->countdown.timestamp,
                            element->countdown.direction, element->countdown.hours);
            break;
    }
}

void update_generic(CanvasWidget* widget, const CanvasElement* element, Widget* root) {
    // Only text elements get a font nudge; images and countdowns are placed with 0.
    const int32_t nudge = element->type == CanvasElementTypeText
                              ? canvas_text_nudge_y(element->text.font, element->align)
                              : 0;
    int32_t offset_x;
    int32_t offset_y;
    canvas_place_offset(element->align, widget_get_width(root), widget_get_height(root), element->x,
                        element->y, nudge, &offset_x, &offset_y);
    Widget* base = widget_base(widget);
    // Align and position are set together, because the offset computed above assumes the widget is
    // aligned inside its parent with this same Align.
    widget_set_align(base, element->align);
    widget_set_pos(base, offset_x, offset_y);
}

void canvas_element_timeout(void* context) {
    auto* timeout = static_cast<CanvasWidgetTimeoutContext*>(context);
    CanvasApp* canvas = timeout->canvas;
    // Looked up by id because entries may have shifted since the timer was armed.
    CanvasWidgetsEntry* entry = find_entry(&canvas->widgets, timeout->id);
    mirt_check(entry);
    canvas_widget_destroy(canvas, &entry->widget);
    remove_entry(&canvas->widgets, entry);
    canvas_check_back_screen_empty(canvas);
    // Removing the last element ends the application, as an empty update does.
    if (canvas->widgets.size == 0) canvas_stop(canvas);
}

}  // namespace

CanvasWidget* canvas_widgets_find(CanvasWidgetsDict* dict, const char* id) {
    CanvasWidgetsEntry* entry = find_entry(dict, id);
    return entry != nullptr ? &entry->widget : nullptr;
}

bool canvas_element_update(CanvasApp* canvas, const CanvasElement* element) {
    CanvasWidgetsEntry* entry = find_entry(&canvas->widgets, element->id);
    // An id already shown as another type is refused, and nothing about it changes.
    if (entry != nullptr && entry->widget.type != element->type) return false;
    if (entry == nullptr) {
        // A new id needs a free slot; when all 64 are taken, the element is refused.
        if (canvas->widgets.size == CANVAS_WIDGETS_MAX) {
            MIRT_LOG_W(kTag, "Canvas full (%u elements)", (unsigned)CANVAS_WIDGETS_MAX);
            return false;
        }
        entry = &canvas->widgets.entries[canvas->widgets.size++];
        *entry = CanvasWidgetsEntry{};
        entry->id = mirt_strdup(element->id);
    }
    CanvasWidget* widget = &entry->widget;

    gui_lock(canvas->gui);
    // For a new entry, the zeroed widget has null union pointers, so update_specific allocates the
    // right kind.
    widget->type = element->type;
    widget->display = element->display;
    Widget* root =
        gui_layer_get_root_widget(gui_get_layer(canvas->gui, GuiLayerIdMain), element->display);
    update_specific(widget, element, root);
    update_generic(widget, element, root);
    gui_unlock(canvas->gui);

    // The SNTP clock matters only for turning display_until into seconds; an explicit time-out
    // ignores it.
    const uint32_t timeout = canvas_effective_timeout(element->timeout, element->display_until,
                                                      sntp_get_utc_timestamp(canvas->sntp));
    if (timeout != 0) {
        // Context and timer survive later updates: a new update restarts the same timer with the
        // new length in milliseconds, e.g. 30 s gives 30000 ms.
        if (widget->timeout_context == nullptr) {
            widget->timeout_context = mirt_new_zeroed<CanvasWidgetTimeoutContext>();
            widget->timeout_context->canvas = canvas;
            widget->timeout_context->id = mirt_strdup(element->id);
        }
        if (widget->timeout_timer == nullptr) {
            widget->timeout_timer =
                mirt_event_loop_timer_alloc(canvas->event_loop, canvas_element_timeout,
                                            MirtEventLoopTimerTypeOnce, widget->timeout_context);
        }
        mirt_event_loop_timer_start(widget->timeout_timer, timeout * kMsPerSecond);
    } else if (widget->timeout_timer != nullptr) {
        mirt_event_loop_timer_free(widget->timeout_timer);
        widget->timeout_timer = nullptr;
    }
    return true;
}

bool canvas_update_all(CanvasApp* canvas, const CanvasElementsArray* elements) {
    bool result = true;
    // Stops at the first refusal: with three elements and the second refused, the first stays
    // applied and the third is never tried.
    for (size_t i = 0; i < elements->size && result; i++) {
        result = canvas_element_update(canvas, &elements->items[i]);
    }
    canvas_check_back_screen_empty(canvas);
    return result;
}

void canvas_widget_destroy(CanvasApp* canvas, CanvasWidget* widget) {
    if (widget->timeout_timer != nullptr) mirt_event_loop_timer_free(widget->timeout_timer);
    if (widget->timeout_context != nullptr) {
        mirt_free(widget->timeout_context->id);
        mirt_free(widget->timeout_context);
    }
    gui_lock(canvas->gui);
    switch (widget->type) {
        case CanvasElementTypeImage:
            if (widget->image != nullptr) image_free(widget->image);
            break;
        case CanvasElementTypeText:
            if (widget->text != nullptr) label_free(widget->text);
            break;
        case CanvasElementTypeCountdown:
            if (widget->countdown != nullptr) countdown_free(widget->countdown);
            break;
    }
    gui_unlock(canvas->gui);
    *widget = CanvasWidget{};
}

void canvas_widgets_destroy_all(CanvasApp* canvas) {
    while (canvas->widgets.size > 0) {
        // Destroying from the end means remove_entry has nothing to move.
        CanvasWidgetsEntry* entry = &canvas->widgets.entries[canvas->widgets.size - 1];
        canvas_widget_destroy(canvas, &entry->widget);
        remove_entry(&canvas->widgets, entry);
    }
}

void canvas_check_back_screen_empty(CanvasApp* canvas) {
    bool back_used = false;
    for (size_t i = 0; i < canvas->widgets.size; i++) {
        // The mirror is visible only while no widget sits on the back display.
        if (canvas->widgets.entries[i].widget.display == GuiDisplayIdBack) back_used = true;
    }
    gui_lock(canvas->gui);
    widget_set_visible(display_mirror_get_base(canvas->display_mirror), !back_used);
    gui_unlock(canvas->gui);
}
