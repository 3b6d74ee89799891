// The elements a client draws on the canvas: text, image and count-down, each with an id, a
// place on one display and an optional time-out. The draw API builds a CanvasElementsArray; the
// canvas application receives a deep copy of it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "applications/services/gui/gui.h"
#include "applications/services/gui/modules/countdown.h"
#include "applications/services/gui/modules/gui_types.h"
#include "mirt/core/string.h"

typedef enum : uint8_t {
    CanvasElementTypeImage = 0,
    CanvasElementTypeText = 1,
    CanvasElementTypeCountdown = 2,
} CanvasElementType;

typedef struct {
    MirtString* file_path;
} CanvasElementImage;

typedef struct {
    char* text_str;
    GuiFont font;
    Color color;
    uint32_t width;            // pixels; 0: as wide as the text
    uint32_t scroll_rate_cpm;  // pixels per minute; 0: no scrolling
} CanvasElementText;

typedef struct {
    int64_t timestamp;  // UTC seconds
    Color color;
    CountdownDirection direction;
    CountdownShowHour hours;
} CanvasElementCountdown;

typedef struct {
    char* id;
    uint32_t timeout;       // seconds; 0: none
    int64_t display_until;  // UTC seconds; 0: none
    int16_t x;
    int16_t y;
    GuiDisplayId display;
    Align align;
    CanvasElementType type;
    union {
        CanvasElementImage image;
        CanvasElementText text;
        CanvasElementCountdown countdown;
    };
} CanvasElement;

typedef struct {
    size_t size;
    size_t allocated;
    CanvasElement* items;
} CanvasElementsArray;

void canvas_elements_init(CanvasElementsArray* array);
// Frees every element's owned texts and the storage; the array is empty afterwards.
void canvas_elements_clear(CanvasElementsArray* array);
// A new zero-filled element at the end (storage grows from 8 by doubling).
CanvasElement* canvas_elements_push_back(CanvasElementsArray* array);
// `dst` (initialised, emptied first) becomes a deep copy of `src`.
void canvas_elements_copy(CanvasElementsArray* dst, const CanvasElementsArray* src);
// Frees the element's id and its type's owned text or path, leaving it zero-filled.
void canvas_element_clear(CanvasElement* element);
