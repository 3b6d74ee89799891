// The GUI service: owns the UI toolkit and both displays (front 72 x 16 RGB888, back 160 x 80
// L8), renders from its own thread every 8 ms tick, hands finished frames to the two display
// services and routes key events to four layers. Record "gui".
#pragma once

#include <cstdint>

#include "gui/modules/widget.h"
#include "input/input.h"
#include "ui/obj.h"

typedef enum : uint8_t {
    GuiDisplayIdFront = 0,
    GuiDisplayIdBack = 1,
    GuiDisplayIdMax = 2,
} GuiDisplayId;

// From the top of the stacking order down.
typedef enum : uint8_t {
    GuiLayerIdSystem = 0,
    GuiLayerIdTop = 1,
    GuiLayerIdMain = 2,
    GuiLayerIdBottom = 3,
    GuiLayerIdMax = 4,
} GuiLayerId;

typedef struct Gui Gui;
typedef struct GuiLayer GuiLayer;
// Widget (the base of every GUI module) is declared in gui/modules/widget.h.

// True when the callback consumed the event.
typedef bool (*GuiInputCallback)(const InputEvent* event, void* context);

constexpr const char* GUI_RECORD = "gui";

// Service entry (thread "Gui").
int32_t gui_srv(void* context);

// The one toolkit lock: every thread but the GUI thread holds it while it touches widgets.
void gui_lock(Gui* gui);
void gui_unlock(Gui* gui);

GuiLayer* gui_get_layer(Gui* gui, GuiLayerId layer);
Widget* gui_layer_get_root_widget(GuiLayer* layer, GuiDisplayId display);
// Newest first; the same function twice on one layer is fatal. Input goes first to the layer's
// widgets (widget_input on every widget child of the layer roots), then to these callbacks.
void gui_layer_add_input_callback(GuiLayer* layer, GuiInputCallback callback, void* context);
void gui_layer_remove_input_callback(GuiLayer* layer, GuiInputCallback callback);

// The display's frame buffer (read only): 3456 bytes front, 12800 bytes back.
const uint8_t* gui_display_get_frame_buffer(Gui* gui, GuiDisplayId display);
