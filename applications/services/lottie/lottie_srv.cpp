// The lottie thread: one request at a time from its queue, and the tasks' timers.
#include "lottie_cli.h"
#include "lottie_i.h"
#include "mirt/core/check.h"
#include "mirt/core/log.h"
#include "mirt/core/memmgr.h"
#include "mirt/core/record.h"

namespace {

// Runs one request in the service thread and writes its outcome through message.result. Alloc
// writes a task pointer, Free writes nothing, and every other type writes a bool.
void handle(const LottieServiceMessage& message, LottieService* service) {
    const auto& request = message.request;
    bool* result = static_cast<bool*>(message.result);
    switch (message.type) {
        case LottieServiceRequestTypeAlloc:
            *static_cast<LottieServiceTask**>(message.result) =
                lottie_task_alloc(service, request.alloc.callback, request.alloc.callback_context);
            break;
        case LottieServiceRequestTypeFree:
            lottie_task_free(request.free.task);
            break;
        case LottieServiceRequestTypeSetSource:
            *result = lottie_task_set_source(request.set_source.task, request.set_source.file_path);
            break;
        case LottieServiceRequestTypeOverrideSlot:
            *result = lottie_task_override_slot(request.override_slot.task,
                                                request.override_slot.slot_str);
            break;
        case LottieServiceRequestTypeGetInfo:
            *result = lottie_task_get_info(request.get_info.task, request.get_info.task_info);
            break;
        case LottieServiceRequestTypeStart:
            *result = lottie_task_start(request.start.task);
            break;
        default:
            mirt_crash("Lottie: unknown request");
    }
}

// Takes at most one message per event, without waiting. The queue holds a single message, so
// another client's put blocks until this one is taken. The client's lock is released only after
// handle has written the result, so the result and the pointers in the request may live on the
// client's stack.
void on_message(MirtEventLoopObject*, void* context) {
    auto* service = static_cast<LottieService*>(context);
    LottieServiceMessage message;
    if (mirt_message_queue_get(service->message_queue, &message, 0) != MirtStatusOk) return;
    handle(message, service);
    mirt_api_lock_unlock(message.lock);
}

// Blocks the caller until the service thread has handled the message. The lock starts locked,
// on_message unlocks it after handle, and only then is it freed here. The queue carries the
// message by value, but the pointers inside it (result, path, slot text) must stay valid until
// this returns.
void send(LottieService* service, LottieServiceMessage* message) {
    message->lock = mirt_api_lock_alloc_locked();
    mirt_check(mirt_message_queue_put(service->message_queue, message, MirtWaitForever) ==
               MirtStatusOk);
    mirt_api_lock_wait_unlock_and_free(message->lock);
}

// result lives on this stack frame; it stays valid because send does not return before the service
// thread has written it.
bool send_for_bool(LottieServiceTask* task, LottieServiceMessage* message) {
    bool result = false;
    message->result = &result;
    send(task->owner, message);
    return result;
}

}  // namespace

// Builds the service state, opens the storage record and subscribes the message queue to the event
// loop. Only after that does it publish RECORD_LOTTIE and register the CLI command. The loop is
// not meant to end; if it does, the thread crashes.
int32_t lottie_srv(void*) {
    auto* service = mirt_new_zeroed<LottieService>();
    service->event_loop = mirt_event_loop_alloc();
    service->message_queue = mirt_message_queue_alloc(1, sizeof(LottieServiceMessage));
    service->storage = static_cast<Storage*>(mirt_record_open(RECORD_STORAGE));
    // rlottie renders in the calling thread and needs no engine set-up: its document cache is the
    // only shared state, and it holds parsed documents by the key of their exact text.
    mirt_event_loop_subscribe_message_queue(service->event_loop, service->message_queue,
                                            MirtEventLoopEventIn, on_message, service);
    mirt_record_create(RECORD_LOTTIE, service);
    lottie_cli_register();
    MIRT_LOG_I(LOTTIE_TAG, "Ready");
    mirt_event_loop_run(service->event_loop);
    mirt_crash("LottieSrv loop ended");
}

// Runs lottie_task_alloc in the service thread, because the task's timer belongs to the service's
// event loop.
LottieServiceTask* lottie_service_task_alloc(LottieService* service,
                                             LottieServiceTaskCallback callback, void* context) {
    mirt_check(service);
    LottieServiceTask* task = nullptr;
    LottieServiceMessage message = {};
    message.type = LottieServiceRequestTypeAlloc;
    message.request.alloc.callback = callback;
    message.request.alloc.callback_context = context;
    message.result = &task;
    send(service, &message);
    return task;
}

// The task pointer must not be used once this returns: the service stops the timer and queues the
// release of the task's memory.
void lottie_service_task_free(LottieServiceTask* task) {
    mirt_check(task);
    LottieServiceMessage message = {};
    message.type = LottieServiceRequestTypeFree;
    message.request.free.task = task;
    send(task->owner, &message);
}

// The service thread reads file_path during the call, so the string only needs to outlive this
// call.
bool lottie_service_task_set_source(LottieServiceTask* task, const char* file_path) {
    mirt_check(task && file_path);
    LottieServiceMessage message = {};
    message.type = LottieServiceRequestTypeSetSource;
    message.request.set_source = {task, file_path};
    return send_for_bool(task, &message);
}

bool lottie_service_task_override_slot(LottieServiceTask* task, const char* slot_str) {
    mirt_check(task && slot_str);
    LottieServiceMessage message = {};
    message.type = LottieServiceRequestTypeOverrideSlot;
    message.request.override_slot = {task, slot_str};
    return send_for_bool(task, &message);
}

bool lottie_service_task_get_info(LottieServiceTask* task, LottieServiceTaskInfo* info) {
    mirt_check(task && info);
    LottieServiceMessage message = {};
    message.type = LottieServiceRequestTypeGetInfo;
    message.request.get_info = {task, info};
    return send_for_bool(task, &message);
}

bool lottie_service_task_start(LottieServiceTask* task) {
    mirt_check(task);
    LottieServiceMessage message = {};
    message.type = LottieServiceRequestTypeStart;
    message.request.start.task = task;
    return send_for_bool(task, &message);
}
