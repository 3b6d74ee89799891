// "Canvas": shows what clients draw through the display API (text, images, count-downs), each
// element until it times out, is replaced or is cleared. While it runs its instance is the record
// "CANVAS"; it ends when its last element goes, on a clear, or on a short Back press.
#pragma once

#include <cstdint>

#include "applications/main/canvas/canvas_element.h"

#define RECORD_CANVAS "CANVAS"

// Limits the canvas keeps whatever its callers send: elements on screen at once, and bytes of an
// image file (a file larger than this is not decoded: the image stays empty).
constexpr size_t CANVAS_WIDGETS_MAX = 64;
constexpr size_t CANVAS_IMAGE_BYTES_MAX = 64 * 1024;

typedef struct CanvasApp CanvasApp;

// Application entry (thread of the loader).
int32_t canvas_app(void* args);

// Any thread but the canvas's own. Hands a deep copy of `elements` from `app_id` (not null) to
// the canvas and waits until it was applied: true when every element was. Content of another
// app id is removed first. False, without waiting, once the canvas is on its way out.
bool canvas_show_elements(CanvasApp* canvas, const char* app_id,
                          const CanvasElementsArray* elements);
// True once the canvas stopped taking requests (it is ending; a new one may be started).
bool canvas_is_closing(CanvasApp* canvas);
// Same hand-over: clears everything (the application then ends) unless `app_id` (may be null)
// names another application than the one shown, which gives false.
bool canvas_delete_elements(CanvasApp* canvas, const char* app_id);
