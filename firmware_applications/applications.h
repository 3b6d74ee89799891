// The firmware's static tables: services, start-up hooks, applications.
#pragma once

#include <cstddef>

#include "mirt/tarvo.h"

extern const TarvoInternalApplication TARVO_SERVICES[];
extern const size_t TARVO_SERVICES_COUNT;

extern const TarvoInternalOnStartHook TARVO_ON_SYSTEM_START[];
extern const size_t TARVO_ON_SYSTEM_START_COUNT;

// Started by the loader after the start-up hooks when not empty.
extern const char TARVO_AUTORUN_APP_NAME[];
