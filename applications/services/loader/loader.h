// The loader service: runs one application at a time, each in a thread of its own, found by name
// or appid in the application tables. Every call sends one request to the loader thread and
// waits for its answer; a call from the loader's own thread (an application's signal handler,
// a subscriber of the loader's events) is served at once, so it cannot wait on itself.
#pragma once

#include <cstddef>
#include <cstdint>

#include "mirt/core/pubsub.h"
#include "mirt/core/string.h"
#include "mirt/tarvo.h"

#define RECORD_LOADER "loader"

typedef enum : uint8_t {
    LoaderStatusOk = 0,
    LoaderStatusErrorAppStarted = 1,
    LoaderStatusErrorAppNotRunning = 2,
    LoaderStatusErrorUnknownApp = 3,
    LoaderStatusErrorNoSignalHandler = 4,
} LoaderStatus;

typedef enum : uint8_t {
    LoaderEventTypeApplicationBeforeLoad = 0,
    LoaderEventTypeApplicationLoadFailed = 1,  // declared, never published
    LoaderEventTypeApplicationStopped = 2,
} LoaderEventType;

typedef struct {
    LoaderEventType type;
} LoaderEvent;

// One application table the loader searches.
typedef struct {
    const TarvoInternalApplication* apps;
    size_t count;
} LoaderAppTable;

typedef struct Loader Loader;

// Service entry (thread "LoaderSrv"): searches the firmware's four application tables.
int32_t loader_srv(void* context);

// A loader bound to the calling thread, searching `tables` in order (the array must outlive it).
// The service uses the firmware's tables; tests give their own. Run it with loader_run.
Loader* loader_alloc(const LoaderAppTable* tables, size_t table_count);
// Own thread; no application running.
void loader_free(Loader* loader);
// Own thread: serves requests until the loop is stopped (loader_run_stop).
void loader_run(Loader* loader);
void loader_run_stop(Loader* loader);

// Starts the application whose name or appid equals `name` (not null) with `args` (null or empty:
// none). `error_message` (may be null) receives "App started" or the reason of a refusal.
LoaderStatus loader_start(Loader* loader, const char* name, const char* args,
                          MirtString* error_message);
// Sends the exit signal: Ok when the application took it (it then ends by itself).
LoaderStatus loader_stop(Loader* loader);
// Succeeds only while no application runs; an application start is refused until unlock.
bool loader_lock(Loader* loader);
// Only after a successful loader_lock (a programming error otherwise).
void loader_unlock(Loader* loader);
// An application runs or the loader is locked.
bool loader_is_locked(Loader* loader);
// False when no application runs; otherwise `name` is the application's name.
bool loader_get_application_name(Loader* loader, MirtString* name);
// False when no application runs; otherwise what the application's signal handler answered.
bool loader_send_signal(Loader* loader, uint32_t signal, void* arg);
// LoaderEvent, published from the loader thread.
MirtPubSub* loader_get_pubsub(Loader* loader);

// "Ok", "Application already started", ... for logs and command replies.
const char* loader_status_text(LoaderStatus status);
