// The firmware's static tables: services, start-up hooks, applications.
#pragma once

#include <cstddef>

#include "mirt/tarvo.h"

extern const TarvoInternalApplication TARVO_SERVICES[];
extern const size_t TARVO_SERVICES_COUNT;

extern const TarvoInternalOnStartHook TARVO_ON_SYSTEM_START[];
extern const size_t TARVO_ON_SYSTEM_START_COUNT;

// The loader's application tables, searched in the order settings, system, debug, main. An
// application joins its table when it exists.
extern const TarvoInternalApplication TARVO_APPS[];
extern const size_t TARVO_APPS_COUNT;
extern const TarvoInternalApplication TARVO_SYSTEM_APPS[];
extern const size_t TARVO_SYSTEM_APPS_COUNT;
extern const TarvoInternalApplication TARVO_SETTINGS_APPS[];
extern const size_t TARVO_SETTINGS_APPS_COUNT;
extern const TarvoInternalApplication TARVO_DEBUG_APPS[];
extern const size_t TARVO_DEBUG_APPS_COUNT;

// Started by the loader after the start-up hooks when not empty.
extern const char TARVO_AUTORUN_APP_NAME[];
