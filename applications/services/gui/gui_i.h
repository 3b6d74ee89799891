// The GUI service's state, shared by its units.
#pragma once

#include "applications/services/power/power.h"
#include "gui.h"
#include "mirt/core/event_loop.h"
#include "mirt/core/message_queue.h"
#include "mirt/core/pubsub.h"
#include "ui/display.h"

constexpr const char* GUI_TAG = "Gui";
constexpr uint32_t GUI_TICK_MS = 8;
constexpr uint32_t GUI_INPUT_QUEUE_SIZE = 16;

struct GuiDisplay {
    ui_display* display;
    uint8_t* draw_buffer;
    void* driver;  // FrontDisplaySrv or BackDisplaySrv
};

struct GuiInputItem {
    GuiInputCallback callback;
    void* context;
    GuiInputItem* next;
};

struct GuiLayer {
    GuiInputItem* input_list;
    ui_obj* root_objs[GuiDisplayIdMax];
};

struct Gui {
    Power* power;  // opened at start: the GUI comes up after the power service
    MirtEventLoop* event_loop;
    MirtMessageQueue* input_queue;
    MirtPubSub* input_events;
    GuiDisplay displays[GuiDisplayIdMax];
    GuiLayer layers[GuiLayerIdMax];
    uint32_t dropped_events;
};

// Input routing (gui_input.cpp).
void gui_input_start(Gui* gui);
// Queues an event for the GUI thread without waiting; a full queue drops it (counted, logged).
// Runs in the input service's thread.
bool gui_input_offer(Gui* gui, const InputEvent* event);
// Offers one event to the layers from the top down; true when some layer consumed it. The
// caller holds the lock.
bool gui_input_route(Gui* gui, const InputEvent* event);

// Toolkit hooks over the core runtime and the storage service (gui_hooks.cpp).
void gui_hooks_install();

// Themes (gui_theme.cpp).
ui_theme* gui_theme_front_alloc();
ui_theme* gui_theme_back_alloc();
