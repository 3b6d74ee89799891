// The loader's state and the steps of its start.
#pragma once

#include <cstddef>

#include "mirt/core/event_loop.h"
#include "mirt/tarvo.h"

#define LOADER_TAG "Loader"

typedef struct {
    MirtEventLoop* event_loop;
} Loader;

// Starts every hook in a thread named "Hook thread" that frees itself; waits for none of them.
void loader_run_start_hooks(const TarvoInternalOnStartHook* hooks, size_t count);
// Starts the named application unless the name is empty.
void loader_run_autorun(Loader* loader, const char* name);
// Looks `name` up in the application tables and starts it. Without application tables every
// name is unknown: the status is logged as the loader logs refused starts.
void loader_start_by_name(Loader* loader, const char* name);
