/*
 * Sends the app's requests through its queue and waits, up to a timeout, for the app to set a flag
 * in a reply both sides share. Each reply starts with two holders, sender and app, and is freed by
 * whichever releases last, so either side may give up first.
 */
#include "vesk_app_api.h"

#include <atomic>
#include <new>

#include "mirt/core/check.h"
#include "mirt/core/event_flag.h"
#include "mirt/core/memmgr.h"

struct VeskApiReply {
    MirtEventFlag* flag;
    std::atomic<uint32_t> holders;
};

namespace {

constexpr uint32_t kAnswered = 1;

void reply_release(VeskApiReply* reply) {
    // Only the release that takes the count from 1 to 0 frees the flag and the memory.
    if (reply->holders.fetch_sub(1) == 1) {
        mirt_event_flag_free(reply->flag);
        reply->~VeskApiReply();
        mirt_free(reply);
    }
}

}  // namespace

bool vesk_app_api_send(VeskAppApi* api, VeskApiMessageType type, uint32_t timeout_ms) {
    mirt_check(api && api->queue);
    VeskApiReply* reply = new (mirt_malloc(sizeof(VeskApiReply))) VeskApiReply{};
    reply->flag = mirt_event_flag_alloc();
    reply->holders.store(2);
    VeskApiMessage message = {type, reply};
    if (mirt_message_queue_put(api->queue, &message, timeout_ms) != MirtStatusOk) {
        // The message was never queued, so the app never holds it; one holder makes the next
        // release free it.
        reply->holders.store(1);
        reply_release(reply);
        return false;
    }
    const uint32_t got = mirt_event_flag_wait(reply->flag, kAnswered, MirtFlagWaitAny, timeout_ms);
    reply_release(reply);
    // A timed-out wait returns a value carrying the error bit.
    return (got & MirtFlagError) == 0;
}

bool vesk_show_timer(VeskAppApi* api, uint32_t timeout_ms) {
    return vesk_app_api_send(api, VeskApiMessageTypeShowTimer, timeout_ms);
}

bool vesk_request_exit(VeskAppApi* api, uint32_t timeout_ms) {
    return vesk_app_api_send(api, VeskApiMessageTypeRequestExit, timeout_ms);
}

void vesk_app_api_answer(VeskApiReply* reply) {
    mirt_check(reply);
    mirt_event_flag_set(reply->flag, kAnswered);
    reply_release(reply);
}

uint32_t vesk_app_api_answer_pending(VeskAppApi* api) {
    mirt_check(api && api->queue);
    uint32_t count = 0;
    VeskApiMessage message;
    while (mirt_message_queue_get(api->queue, &message, 0) == MirtStatusOk) {
        vesk_app_api_answer(message.reply);
        count++;
    }
    return count;
}
