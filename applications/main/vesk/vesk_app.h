// The Vesk app: the face of the Vesk timer on both displays. Application "Vesk" (appid "vesk");
// argument "timer" goes straight to the timer and leaves when the timer stops. While it runs it
// publishes the record "vesk_app" (a VeskAppApi, see vesk_app_api.h).
#pragma once

#include <cstdint>

int32_t vesk_app(void* args);
