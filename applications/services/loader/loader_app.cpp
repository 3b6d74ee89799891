// The loader's request handlers, on the loader thread: start, stop, the end of an application,
// lock and unlock, and the questions about the running application.
#include <cstring>

#include "applications/services/loader/loader_i.h"
#include "mirt/core/check.h"
#include "mirt/core/log.h"
#include "mirt/core/memmgr.h"
#include "mirt_hal/nvm.h"
#include "mirt_hal/power.h"
#include "toolbox/printable.h"

namespace {

// Any address that no thread object can have.
char g_locked_marker;

// The thread slot has three states: null when free, LOADER_LOCKED_MARKER when locked with no
// application, or a real thread. Only the last counts as running.
bool app_running(const Loader* loader) {
    return loader->app.thread != nullptr && loader->app.thread != LOADER_LOCKED_MARKER;
}

// Formats the reason of a refusal into `error_message` (when given) and logs it.
LoaderStatus refuse(LoaderStatus status, MirtString* error_message, const char* format,
                    const char* quoted) {
    // The quoted text goes through the printable helper before formatting, so control and
    // non-ASCII bytes show up as escapes; for example "nope" gives Application "nope" not found.
    // Without `error_message`, only the status number is logged.
    MirtString* text = mirt_string_alloc();
    MirtString* printable = mirt_string_alloc();
    printable_append_str(printable, quoted);
    mirt_string_printf(text, format, mirt_string_get_cstr(printable));
    if (error_message) {
        mirt_string_set(error_message, text);
        MIRT_LOG_E(LOADER_TAG, "Status [%d]: %s", (int)status, mirt_string_get_cstr(text));
    } else {
        MIRT_LOG_E(LOADER_TAG, "Status [%d]", (int)status);
    }
    mirt_string_free(printable);
    mirt_string_free(text);
    return status;
}

// In the scrubber's thread once the application's task is gone: tell the loader thread.
void on_app_thread_state(MirtThread*, MirtThreadState state, void* context) {
    // Every other state change is ignored. The teardown is posted to the loader thread, where
    // handle_app_closed does it. Waiting forever means the message is never dropped, and its
    // zeroed api_lock means no caller is released for it.
    if (state != MirtThreadStateStopped) return;
    Loader* loader = static_cast<Loader*>(context);
    LoaderMessage message = {};
    message.type = LoaderMessageTypeAppClosed;
    mirt_check(mirt_message_queue_put(loader->queue, &message, MirtWaitForever) == MirtStatusOk);
}

void publish(Loader* loader, LoaderEventType type) {
    LoaderEvent event = {type};
    mirt_pubsub_publish(loader->pubsub, &event);
}

void handle_app_closed(Loader* loader) {
    // The teardown runs in order: join the thread, free the arguments it was given, release its
    // insomnia, then free the thread and clear the slot. The Stopped event is published last, so
    // anyone woken by it finds the loader unlocked.
    mirt_check(app_running(loader));
    MirtThread* thread = loader->app.thread;
    mirt_thread_join(thread);
    MIRT_LOG_I(LOADER_TAG, "App returned: %li", (long)mirt_thread_get_return_code(thread));
    mirt_free(loader->app.args);
    loader->app.args = nullptr;
    // Only applications that took insomnia at start undo it, so the power insomnia level returns
    // to where it was.
    if (loader->app.insomniac) {
        mirt_hal_power_insomnia_exit();
        loader->app.insomniac = false;
    }
    mirt_thread_free(thread);
    loader->app.thread = nullptr;
    MIRT_LOG_I(LOADER_TAG, "Application stopped. Free heap: %zu", memmgr_get_free_heap());
    publish(loader, LoaderEventTypeApplicationStopped);
}

LoaderStatus handle_stop(Loader* loader) {
    if (!app_running(loader)) return LoaderStatusErrorAppNotRunning;
    // This only asks. The result says whether the application's handler accepted the exit signal.
    // The thread ends later and is reported by an AppClosed message.
    return mirt_thread_signal(loader->app.thread, MirtThreadSignalExit, nullptr)
               ? LoaderStatusOk
               : LoaderStatusErrorNoSignalHandler;
}

bool handle_lock(Loader* loader) {
    // Fails when an application runs or the loader is already locked, so locks do not nest.
    if (loader->app.thread != nullptr) return false;
    loader->app.thread = LOADER_LOCKED_MARKER;
    return true;
}

void handle_unlock(Loader* loader) {
    // Unlocking while an application runs, or while unlocked, fails the check.
    mirt_check(loader->app.thread == LOADER_LOCKED_MARKER);
    loader->app.thread = nullptr;
}

bool handle_get_application_name(Loader* loader, MirtString* name) {
    if (!app_running(loader)) return false;
    // The table's name: a thread that has just returned may already be reaped by the scrubber.
    mirt_string_set_str(name, loader->app.name);
    return true;
}

// The handler's answer is passed straight back; the result is false when no application runs.
bool handle_send_signal(Loader* loader, uint32_t signal, void* arg) {
    if (!app_running(loader)) return false;
    return mirt_thread_signal(loader->app.thread, signal, arg);
}

}  // namespace

// The address of a private char cannot equal any allocated thread, so the marker is never mistaken
// for one.
MirtThread* const LOADER_LOCKED_MARKER = reinterpret_cast<MirtThread*>(&g_locked_marker);

const TarvoInternalApplication* loader_find_application(const Loader* loader, const char* name) {
    mirt_check(loader && name);
    // Tables are searched in order and entries in order, with an exact, case-sensitive comparison
    // against the name, then the appid. For example, "waiter" matches the first table's entry by
    // appid before any later entry with the same appid.
    for (size_t t = 0; t < loader->table_count; t++) {
        const LoaderAppTable& table = loader->tables[t];
        for (size_t i = 0; i < table.count; i++) {
            const TarvoInternalApplication& app = table.apps[i];
            if (strcmp(app.name, name) == 0 || strcmp(app.appid, name) == 0) return &app;
        }
    }
    return nullptr;
}

LoaderStatus loader_start_internal(Loader* loader, const char* name, const char* args,
                                   MirtString* error_message) {
    mirt_check(loader && name);
    // Any occupied slot refuses the start. The text quotes the running application's name, or
    // "Loader" when only the lock marker is there.
    if (loader->app.thread != nullptr) {
        const char* running = app_running(loader) ? loader->app.name : "Loader";
        return refuse(LoaderStatusErrorAppStarted, error_message,
                      "Loader is locked, please close the \"%s\" first", running);
    }
    const TarvoInternalApplication* app = loader_find_application(loader, name);
    if (!app) {
        return refuse(LoaderStatusErrorUnknownApp, error_message, "Application \"%s\" not found",
                      name);
    }
    MIRT_LOG_I(LOADER_TAG, "Starting %s", app->name);
    // Published before the thread exists, so subscribers see it before anything the application
    // does.
    publish(loader, LoaderEventTypeApplicationBeforeLoad);
    // Null or empty arguments reach the application as null. Otherwise it gets its own copy, which
    // handle_app_closed frees.
    loader->app.args = (args && args[0] != '\0') ? mirt_strdup(args) : nullptr;
    // The table's name outlives the thread.
    loader->app.name = app->name;
    MirtThread* thread =
        mirt_thread_alloc_ex(app->name, app->stack_size, app->app, loader->app.args);
    mirt_thread_set_appid(thread, app->appid);
    if (mirt_hal_debug_is_enabled()) {
        mirt_thread_enable_heap_trace(thread);
    } else {
        mirt_thread_disable_heap_trace(thread);
    }
    // Applications keep the device awake unless flagged insomnia-safe; handle_app_closed releases
    // it.
    if (!(app->flags & TarvoInternalApplicationFlagInsomniaSafe)) {
        mirt_hal_power_insomnia_enter();
        loader->app.insomniac = true;
    }
    // The state callback and its context are set before the thread starts, so even an application
    // that returns at once is reported.
    mirt_thread_set_state_callback(thread, on_app_thread_state);
    mirt_thread_set_state_context(thread, loader);
    loader->app.thread = thread;
    mirt_thread_start(thread);
    if (error_message) mirt_string_set_str(error_message, "App started");
    return LoaderStatusOk;
}

void loader_handle_message(Loader* loader, LoaderMessage* message) {
    // Each request with a result writes it through the pointer its type uses: status_value for
    // start and stop, bool_value for the rest. The api_lock is released last, so the waiting
    // caller reads a result that has already been written.
    mirt_check(message->type < LoaderMessageTypeCount);
    switch (message->type) {
        case LoaderMessageTypeStart:
            *message->status_value = loader_start_internal(
                loader, message->start.name, message->start.args, message->start.error_message);
            break;
        case LoaderMessageTypeStop:
            *message->status_value = handle_stop(loader);
            break;
        case LoaderMessageTypeAppClosed:
            handle_app_closed(loader);
            break;
        case LoaderMessageTypeLock:
            *message->bool_value = handle_lock(loader);
            break;
        case LoaderMessageTypeUnlock:
            handle_unlock(loader);
            break;
        // True both for a running application and for the lock marker.
        case LoaderMessageTypeIsLocked:
            *message->bool_value = loader->app.thread != nullptr;
            break;
        case LoaderMessageTypeGetApplicationName:
            *message->bool_value = handle_get_application_name(loader, message->application_name);
            break;
        case LoaderMessageTypeSendCustomSignal:
            *message->bool_value = handle_send_signal(loader, message->custom_signal.signal,
                                                      message->custom_signal.arg);
            break;
        case LoaderMessageTypeCount:
            break;
    }
    if (message->api_lock) mirt_api_lock_unlock(message->api_lock);
}
