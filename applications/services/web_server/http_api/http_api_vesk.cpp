/*
 * Exposes the Vesk timer service's snapshot over the API. GET copies the snapshot out of the timer
 * record and serializes it. PUT parses the body first and touches the timer only when parsing
 * succeeds. The same rows serve both the route table and the route listing.
 */
#include "applications/services/web_server/http_api/http_api_vesk.h"

#include <cstring>

#include "applications/services/vesk_timer/vesk_timer.h"
#include "applications/services/web_server/http_reply.h"
#include "mirt/core/base.h"
#include "mirt/core/memmgr.h"
#include "mirt/core/record.h"

namespace {

// Each open is paired with timer_close right after a single service call, so the record is never
// held while replying.
VeskTimer* timer_open() {
    return static_cast<VeskTimer*>(mirt_record_open(RECORD_VESK_TIMER));
}

void timer_close() {
    mirt_record_close(RECORD_VESK_TIMER);
}

bool get_snapshot(MirtString* sub_path, HttpConn* conn, HttpMessage* msg, void* context) {
    (void)msg;
    (void)context;
    if (!mirt_string_empty(sub_path)) return false;
    VeskTimerSnapshot snapshot{};
    vesk_timer_get_snapshot(timer_open(), &snapshot);
    timer_close();
    // The serialized text is heap memory, freed right after it is sent.
    char* text = vesk_timer_snapshot_serialize(&snapshot);
    // The document is the body as it is: sent as bytes, never used as a format.
    http_reply_bytes(conn, 200, HTTP_API_HEADERS, text, strlen(text));
    mirt_free(text);
    return true;
}

bool put_snapshot(MirtString* sub_path, HttpConn* conn, HttpMessage* msg, void* context) {
    (void)context;
    if (!mirt_string_empty(sub_path)) return false;
    // The body is not zero-terminated: parse a terminated copy.
    MirtString* body = mirt_string_alloc();
    // "%.*s" copies at most the body length and stops early at an embedded zero byte.
    mirt_string_cat_printf(body, "%.*s", (int)msg->body.len, msg->body.ptr);
    VeskTimerSnapshot snapshot{};
    const bool parsed = vesk_timer_snapshot_deserialize(&snapshot, mirt_string_get_cstr(body));
    mirt_string_free(body);
    if (!parsed) {
        http_api_reply_error(conn, 400, "Failed to parse snapshot");
        return true;
    }
    vesk_timer_set_snapshot(timer_open(), &snapshot);
    timer_close();
    http_api_reply_ok(conn);
    return true;
}

// Both rows share the sub-path "snapshot" and differ only in method.
const HttpHandler HANDLERS_VESK[] = {
    {"snapshot", "GET", HttpHandlerCustom, nullptr, nullptr, nullptr, nullptr, nullptr,
     get_snapshot, nullptr},
    {"snapshot", "PUT", HttpHandlerCustom, nullptr, nullptr, nullptr, nullptr, nullptr,
     put_snapshot, nullptr},
};

}  // namespace

const HttpHandler* http_api_vesk_routes(size_t* count) {
    *count = MIRT_ARRAY_SIZE(HANDLERS_VESK);
    return HANDLERS_VESK;
}

void* http_api_vesk_alloc() {
    return http_handlers_list_alloc(HANDLERS_VESK, MIRT_ARRAY_SIZE(HANDLERS_VESK));
}
