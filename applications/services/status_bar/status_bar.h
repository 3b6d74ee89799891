// The status bar service: a narrow column of status icons (Bluetooth, Wi-Fi, sound, USB and the
// battery with its charge) at the right edge of the back display, on the GUI's System layer so
// that it stays above every application. Thread "StatusBarSrv", record "status_bar". It offers
// no operations: it follows the power and audio channels and the Wi-Fi state.
#pragma once

#include <cstdint>

#define RECORD_STATUS_BAR "status_bar"

// Service entry (thread "StatusBarSrv").
int32_t status_bar_srv(void* context);
