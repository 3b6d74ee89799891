// Key events: the input service's channel fills a queue without waiting (a full queue drops the
// event with a log line, so the input service never blocks on the GUI), and the GUI thread
// offers each event to the layers from the top down.
#include "gui_i.h"
#include "mirt/core/check.h"
#include "mirt/core/log.h"
#include "mirt/core/memmgr.h"
#include "mirt/core/record.h"
#include "ui/hooks.h"

namespace {

// Input service thread.
void on_input_event(const void* message, void* context) {
    gui_input_offer(static_cast<Gui*>(context), static_cast<const InputEvent*>(message));
}

void on_input_queue(MirtEventLoopObject*, void* context) {
    auto* gui = static_cast<Gui*>(context);
    InputEvent event;
    gui_lock(gui);
    while (mirt_message_queue_get(gui->input_queue, &event, 0) == MirtStatusOk) {
        gui_input_route(gui, &event);
    }
    gui_unlock(gui);
}

bool route_to_layers(Gui* gui, const InputEvent* event) {
    for (uint32_t id = 0; id < GuiLayerIdMax; id++) {
        GuiLayer* layer = &gui->layers[id];
        // Widgets come first: every widget child of the layer's roots on both displays is
        // offered the event (root objects themselves are not widgets and are never offered it).
        bool consumed = false;
        for (ui_obj* root : layer->root_objs) {
            if (root) consumed |= widget_input_children(root, event);
        }
        if (consumed) return true;
        // A callback may remove itself (an application leaving on Back): step on first.
        for (GuiInputItem* item = layer->input_list; item;) {
            GuiInputItem* next = item->next;
            consumed |= item->callback(event, item->context);
            item = next;
        }
        if (consumed) return true;
    }
    return false;
}

}  // namespace

bool gui_input_offer(Gui* gui, const InputEvent* event) {
    if (mirt_message_queue_put(gui->input_queue, event, 0) == MirtStatusOk) return true;
    gui->dropped_events++;
    MIRT_LOG_W(GUI_TAG, "Input queue full, event dropped");
    return false;
}

bool gui_input_route(Gui* gui, const InputEvent* event) {
    // Widgets that handlers create while this event goes round are not offered it.
    widget_input_dispatch_begin();
    const bool consumed = route_to_layers(gui, event);
    widget_input_dispatch_end();
    return consumed;
}

void gui_input_start(Gui* gui) {
    gui->input_queue = mirt_message_queue_alloc(GUI_INPUT_QUEUE_SIZE, sizeof(InputEvent));
    mirt_event_loop_subscribe_message_queue(gui->event_loop, gui->input_queue, MirtEventLoopEventIn,
                                            on_input_queue, gui);
    gui->input_events = static_cast<MirtPubSub*>(mirt_record_open(INPUT_EVENTS_RECORD));
    mirt_pubsub_subscribe(gui->input_events, on_input_event, gui);
}

GuiLayer* gui_get_layer(Gui* gui, GuiLayerId layer) {
    mirt_check(gui && layer < GuiLayerIdMax);
    return &gui->layers[layer];
}

Widget* gui_layer_get_root_widget(GuiLayer* layer, GuiDisplayId display) {
    mirt_check(layer && display < GuiDisplayIdMax);
    return widget_parent_from_obj(layer->root_objs[display]);
}

void gui_layer_add_input_callback(GuiLayer* layer, GuiInputCallback callback, void* context) {
    mirt_check(layer && callback);
    for (GuiInputItem* item = layer->input_list; item; item = item->next) {
        if (item->callback == callback) mirt_crash("Gui: Callback already registered");
    }
    auto* item = mirt_new_zeroed<GuiInputItem>();
    item->callback = callback;
    item->context = context;
    item->next = layer->input_list;
    layer->input_list = item;
}

void gui_layer_remove_input_callback(GuiLayer* layer, GuiInputCallback callback) {
    mirt_check(layer);
    for (GuiInputItem** link = &layer->input_list; *link; link = &(*link)->next) {
        if ((*link)->callback != callback) continue;
        GuiInputItem* item = *link;
        *link = item->next;
        mirt_free(item);
        return;
    }
}
