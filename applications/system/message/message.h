// "Message" (appid "message"): shows its argument on the front display, or "Hello There" without
// one; a short Back or the exit signal ends it. The desktop starts it with the text of a failed
// start.
#pragma once

#include <cstdint>

int32_t message_app(void* args);
