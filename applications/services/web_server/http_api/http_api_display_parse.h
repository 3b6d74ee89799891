// The draw request of the display group: a JSON body {"app_id", "elements": [...]} turned into a
// CanvasElementsArray, every element checked (keys, names, colours and the limits below) before
// anything is drawn.
#pragma once

#include <cstddef>
#include <cstdint>

#include "applications/main/canvas/canvas_element.h"
#include "mirt/core/string.h"

// Limits on what a client may send.
constexpr size_t HTTP_API_DRAW_ELEMENTS_MAX = 32;
constexpr size_t HTTP_API_DRAW_APP_ID_MAX = 31;
constexpr size_t HTTP_API_DRAW_ID_MAX = 63;
constexpr size_t HTTP_API_DRAW_TEXT_MAX = 255;
constexpr size_t HTTP_API_DRAW_PATH_MAX = 95;
constexpr uint32_t HTTP_API_DRAW_WIDTH_MAX = 1024;
constexpr uint32_t HTTP_API_DRAW_SCROLL_RATE_MAX = 60000;

// True when the body is a valid draw request: `app_id` and `elements` (initialised by the caller,
// freed by the caller in any case) are filled. `now_utc` bounds "display_until": a moment further
// away than the canvas's longest time-out is refused.
bool http_api_display_parse_draw(const char* body, size_t length, int64_t now_utc,
                                 MirtString* app_id, CanvasElementsArray* elements);
// "#RRGGBBAA" (any first character, 8 hexadecimal digits) into a colour.
bool http_api_display_parse_color(const char* text, Color* color);
