// The screen group: "/api/screen" answers one frame of either display as Base64 (the front's
// 3456 bytes as the GUI holds them, the back packed to 4 bits per pixel); "/api/screen/ws"
// streams run-length-encoded frames over a websocket (http_api_stream.h).
#pragma once

#include <cstdint>

#include "applications/services/gui/gui.h"
#include "applications/services/web_server/http_handler.h"

// Copies the display's frame as the GUI holds it (3456 bytes front, 12800 back) into `out`.
// Called on the server thread and on the capture thread.
typedef void (*HttpApiFrameSource)(GuiDisplayId display, uint8_t* out);
// The GUI service by default (record "gui", under the GUI lock); tests put their own pictures
// here. Null restores the default.
void http_api_screen_set_frame_source(HttpApiFrameSource source);
void http_api_screen_copy_frame(GuiDisplayId display, uint8_t* out);

bool http_api_screen_on_request(MirtString* sub_path, HttpConn* conn, HttpMessage* msg,
                                void* context);
