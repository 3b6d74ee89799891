// The desktop service: decides which application runs. At boot the power-on application, then
// the application that belongs to the mode switch's position, or the one another part of the
// system asks for. Around each change it fades the front display to black and wipes the new
// application in. Record "desktop".
#pragma once

#include <cstdint>

#include "applications/services/input/input.h"

#define RECORD_DESKTOP "desktop"

typedef struct Desktop Desktop;

typedef enum : uint8_t {
    DesktopSwitchDirectionUp = 0,
    DesktopSwitchDirectionDown = 1,  // towards a higher switch position
} DesktopSwitchDirection;

// Service entry (thread "DesktopSrv").
int32_t desktop_srv(void* context);

// Any thread. Queues a request to replace the running application with `name` (not null) and
// `args` (null or empty: none); both are copied. False, with nothing queued, when three requests
// are already waiting.
bool desktop_replace_current_app(Desktop* desktop, const char* name, const char* args);
// Any thread. While pinned, the switch's movements are ignored.
void desktop_pin_current_app(Desktop* desktop, bool pin);

// The application the desktop starts for a switch position; null for InputSwitchPositionMAX.
const char* desktop_default_app(InputSwitchPosition position);
