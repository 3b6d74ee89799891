// The canvas application's instance and its widgets (canvas thread only, GUI lock for objects).
#pragma once

#include <atomic>

#include "applications/main/canvas/canvas.h"
#include "applications/services/gui/modules/front_display_mirror.h"
#include "applications/services/gui/modules/image.h"
#include "applications/services/gui/modules/label.h"
#include "applications/services/sntp/sntp.h"
#include "mirt/core/event_flag.h"
#include "mirt/core/event_loop.h"
#include "mirt/core/event_loop_timer.h"
#include "mirt/core/message_queue.h"

typedef struct CanvasWidgetTimeoutContext {
    CanvasApp* canvas;
    char* id;
} CanvasWidgetTimeoutContext;

typedef struct {
    MirtEventLoopTimer* timeout_timer;
    CanvasWidgetTimeoutContext* timeout_context;
    CanvasElementType type;
    GuiDisplayId display;
    union {
        Image* image;
        Label* text;
        Countdown* countdown;
    };
} CanvasWidget;

typedef struct {
    char* id;
    CanvasWidget widget;
} CanvasWidgetsEntry;

// Element id to widget, in insertion order; the dictionary keeps its own copy of each id.
typedef struct {
    size_t size;
    CanvasWidgetsEntry entries[CANVAS_WIDGETS_MAX];
} CanvasWidgetsDict;

typedef enum : uint8_t {
    CanvasAppEventUpdate = 0,
    CanvasAppEventClear = 1,
} CanvasAppEventType;

typedef struct {
    CanvasAppEventType type;
    MirtEventFlag* lock;  // bit 0 set when handled
    bool* result;
    char* app_id;
    CanvasElementsArray* elements;
} CanvasAppQueueEvent;

struct CanvasApp {
    MirtEventLoop* event_loop;
    MirtMessageQueue* event_queue;
    Gui* gui;
    CanvasWidgetsDict widgets;
    DisplayMirror* display_mirror;
    Sntp* sntp;
    char* app_id;
    std::atomic<bool> closing;  // set once the loop stopped: new requests are answered false
};

constexpr uint32_t CANVAS_EVENT_DONE = 1;

// Any thread: the application ends; requests from here on are answered false.
inline void canvas_stop(CanvasApp* canvas) {
    canvas->closing.store(true);
    mirt_event_loop_stop(canvas->event_loop);
}
constexpr uint32_t CANVAS_QUEUE_LENGTH = 8;

// Answers every queued request false without handling it (the way out: no sender is left
// waiting for a canvas that will not read its request).
void canvas_app_answer_pending(CanvasApp* canvas);

// The widgets (canvas_widgets.cpp).
CanvasWidget* canvas_widgets_find(CanvasWidgetsDict* dict, const char* id);
bool canvas_element_update(CanvasApp* canvas, const CanvasElement* element);
bool canvas_update_all(CanvasApp* canvas, const CanvasElementsArray* elements);
void canvas_widget_destroy(CanvasApp* canvas, CanvasWidget* widget);
void canvas_widgets_destroy_all(CanvasApp* canvas);
void canvas_check_back_screen_empty(CanvasApp* canvas);
