// The loader's life and its calls: each call is one message to the loader thread and a wait for
// its answer. On the loader thread itself the message is handled at once.
#include "applications/services/loader/loader.h"

#include "applications/services/loader/loader_i.h"
#include "mirt/core/check.h"
#include "mirt/core/memmgr.h"

namespace {

// The queue holds one message, so a second caller blocks in put until the loader thread has taken
// the first.
constexpr uint32_t kQueueLength = 1;

void on_queue(MirtEventLoopObject*, void* context) {
    Loader* loader = static_cast<Loader*>(context);
    LoaderMessage message;
    // This runs only when the queue has input, so a zero-timeout get is expected to succeed. It
    // handles one message per callback.
    mirt_check(mirt_message_queue_get(loader->queue, &message, 0) == MirtStatusOk);
    loader_handle_message(loader, &message);
}

void send(Loader* loader, LoaderMessage* message) {
    mirt_check(loader);
    // On the owner thread, the loop cannot serve the queue while this thread waits, so the message
    // is handled inline and no lock is used.
    if (mirt_thread_get_current_id() == loader->owner) {
        message->api_lock = nullptr;
        loader_handle_message(loader, message);
        return;
    }
    message->api_lock = mirt_api_lock_alloc_locked();
    mirt_check(mirt_message_queue_put(loader->queue, message, MirtWaitForever) == MirtStatusOk);
    // The caller blocks here, so the locals that status_value, bool_value and the start strings
    // point to stay alive while the loader thread uses them.
    mirt_api_lock_wait_unlock_and_free(message->api_lock);
}

bool send_for_bool(Loader* loader, LoaderMessage* message) {
    // Stays false unless the handler writes a result through bool_value.
    bool result = false;
    message->bool_value = &result;
    send(loader, message);
    return result;
}

}  // namespace

Loader* loader_alloc(const LoaderAppTable* tables, size_t table_count) {
    // A null table array is accepted only together with a zero count.
    mirt_check(tables || table_count == 0);
    Loader* loader = mirt_new_zeroed<Loader>();
    loader->event_loop = mirt_event_loop_alloc();
    loader->queue = mirt_message_queue_alloc(kQueueLength, sizeof(LoaderMessage));
    loader->pubsub = mirt_pubsub_alloc();
    loader->tables = tables;
    loader->table_count = table_count;
    // The thread that allocates the loader becomes its owner. Inline handling, loader_free and, in
    // practice, loader_run all rely on this.
    loader->owner = mirt_thread_get_current_id();
    mirt_event_loop_subscribe_message_queue(loader->event_loop, loader->queue, MirtEventLoopEventIn,
                                            on_queue, loader);
    return loader;
}

void loader_free(Loader* loader) {
    mirt_check(loader && mirt_thread_get_current_id() == loader->owner);
    // Freeing is refused while an application thread is still recorded.
    mirt_check(loader->app.thread == nullptr);
    // The queue is unsubscribed before the loop and the queue are freed.
    mirt_event_loop_unsubscribe(loader->event_loop, loader->queue);
    mirt_event_loop_free(loader->event_loop);
    mirt_message_queue_free(loader->queue);
    mirt_pubsub_free(loader->pubsub);
    mirt_free(loader);
}

void loader_run(Loader* loader) {
    mirt_check(loader);
    mirt_event_loop_run(loader->event_loop);
}

void loader_run_stop(Loader* loader) {
    mirt_check(loader);
    mirt_event_loop_stop(loader->event_loop);
}

LoaderStatus loader_start(Loader* loader, const char* name, const char* args,
                          MirtString* error_message) {
    mirt_check(name);
    LoaderStatus status = LoaderStatusOk;
    // The message is zero-initialized so that pointer fields a request type does not use stay
    // null.
    LoaderMessage message = {};
    message.type = LoaderMessageTypeStart;
    message.start = {name, args, error_message};
    message.status_value = &status;
    send(loader, &message);
    return status;
}

LoaderStatus loader_stop(Loader* loader) {
    LoaderStatus status = LoaderStatusOk;
    LoaderMessage message = {};
    message.type = LoaderMessageTypeStop;
    message.status_value = &status;
    send(loader, &message);
    return status;
}

bool loader_lock(Loader* loader) {
    LoaderMessage message = {};
    message.type = LoaderMessageTypeLock;
    return send_for_bool(loader, &message);
}

void loader_unlock(Loader* loader) {
    LoaderMessage message = {};
    message.type = LoaderMessageTypeUnlock;
    send(loader, &message);
}

bool loader_is_locked(Loader* loader) {
    LoaderMessage message = {};
    message.type = LoaderMessageTypeIsLocked;
    return send_for_bool(loader, &message);
}

bool loader_get_application_name(Loader* loader, MirtString* name) {
    mirt_check(name);
    LoaderMessage message = {};
    message.type = LoaderMessageTypeGetApplicationName;
    message.application_name = name;
    return send_for_bool(loader, &message);
}

bool loader_send_signal(Loader* loader, uint32_t signal, void* arg) {
    LoaderMessage message = {};
    message.type = LoaderMessageTypeSendCustomSignal;
    message.custom_signal = {signal, arg};
    return send_for_bool(loader, &message);
}

MirtPubSub* loader_get_pubsub(Loader* loader) {
    mirt_check(loader);
    return loader->pubsub;
}

const char* loader_status_text(LoaderStatus status) {
    switch (status) {
        case LoaderStatusOk:
            return "Ok";
        case LoaderStatusErrorAppStarted:
            return "Another application is running";
        case LoaderStatusErrorAppNotRunning:
            return "No application is running";
        case LoaderStatusErrorUnknownApp:
            return "Unknown application";
        case LoaderStatusErrorNoSignalHandler:
            return "The application does not handle signals";
    }
    // Covers values outside the enum, which match no case.
    return "Unknown status";
}
