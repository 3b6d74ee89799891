// The loader's state, its request messages and the handlers that run on the loader thread.
#pragma once

#include <cstddef>

#include "applications/services/loader/loader.h"
#include "mirt/core/api_lock.h"
#include "mirt/core/event_loop.h"
#include "mirt/core/message_queue.h"
#include "mirt/core/thread.h"

#define LOADER_TAG "Loader"

typedef enum : uint8_t {
    LoaderMessageTypeStart = 0,
    LoaderMessageTypeStop = 1,
    LoaderMessageTypeAppClosed = 2,
    LoaderMessageTypeLock = 3,
    LoaderMessageTypeUnlock = 4,
    LoaderMessageTypeIsLocked = 5,
    LoaderMessageTypeGetApplicationName = 6,
    LoaderMessageTypeSendCustomSignal = 7,
    LoaderMessageTypeCount = 8,
} LoaderMessageType;

typedef struct {
    const char* name;
    const char* args;
    MirtString* error_message;
} LoaderMessageStartByName;

typedef struct {
    uint32_t signal;
    void* arg;
} LoaderMessageCustomSignal;

typedef struct {
    MirtApiLock api_lock;  // null for messages nobody waits for
    LoaderMessageType type;
    union {
        LoaderMessageStartByName start;
        LoaderMessageCustomSignal custom_signal;
        MirtString* application_name;
    };
    union {
        LoaderStatus* status_value;
        bool* bool_value;
    };
} LoaderMessage;

typedef struct {
    char* args;          // owned copy, or null when empty
    MirtThread* thread;  // the running application, LOADER_LOCKED_MARKER, or null
    bool insomniac;      // the loader holds the device awake for this application
    const char* name;    // the running application's table name (the thread's own copy may be
                         // gone once the thread has returned)
} LoaderAppData;

struct Loader {
    MirtEventLoop* event_loop;
    MirtMessageQueue* queue;
    MirtPubSub* pubsub;
    LoaderAppData app;
    const LoaderAppTable* tables;
    size_t table_count;
    MirtThreadId owner;  // the loader thread
};

// Marks the loader locked: never a real thread.
extern MirtThread* const LOADER_LOCKED_MARKER;

// The first entry of the tables whose name or appid equals `name`; null when none does.
const TarvoInternalApplication* loader_find_application(const Loader* loader, const char* name);
// Runs one request on the loader thread and releases its waiter.
void loader_handle_message(Loader* loader, LoaderMessage* message);
// The start itself, on the loader thread.
LoaderStatus loader_start_internal(Loader* loader, const char* name, const char* args,
                                   MirtString* error_message);

// Starts every hook in a thread named "Hook thread" that frees itself; waits for none of them.
void loader_run_start_hooks(const TarvoInternalOnStartHook* hooks, size_t count);
// Starts the named application unless the name is empty (on the loader thread, before its loop).
void loader_run_autorun(Loader* loader, const char* name);
