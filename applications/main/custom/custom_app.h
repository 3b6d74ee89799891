// The custom app: from a start menu it shows a keep-out sign on the front display and turns the
// status lights red until the user goes back. Application "Custom" (appid "custom").
#pragma once

#include <cstdint>

int32_t custom_app(void* args);
