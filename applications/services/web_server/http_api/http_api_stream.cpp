/*
 * Streams screen frames to websocket clients. While any client is connected, a capture thread
 * copies the chosen display, encodes it into compressed_buffer under the mutex and wakes every
 * watching connection by id with a one-byte display number; on the server thread that wake-up
 * sends the frame only if it still belongs to that display. Client records form a linked list that
 * only the server thread uses, and refresh_shared copies them into the watcher table under the
 * mutex whenever a choice or close changes them. A per-client heartbeat timer runs the ping and
 * pong states that close a silent client.
 */
#include "applications/services/web_server/http_api/http_api_stream.h"

#include <cjson/cJSON.h>

#include <atomic>
#include <cstring>

#include "applications/services/web_server/http_api/http_api_screen.h"
#include "applications/services/web_server/http_api/http_api_screen_codec.h"
#include "applications/services/web_server/http_reply.h"
#include "applications/services/web_server/web_server.h"
#include "mirt/core/check.h"
#include "mirt/core/kernel.h"
#include "mirt/core/log.h"
#include "mirt/core/memmgr.h"
#include "mirt/core/mutex.h"
#include "mirt/core/thread.h"

#define TAG "HttpStream"

namespace {

// Marks a client with no display chosen yet; the heartbeat also passes it, and it never equals a
// display being captured.
constexpr uint8_t kNoDisplay = 2;
// Bounded waits keep either thread from blocking long on the other; a failed try means a skipped
// frame or a retry.
constexpr uint32_t kMutexTryMs = 10;
// The thread flag capture_stop sets to cut the capture period short.
constexpr uint32_t kStopFlag = 1;
constexpr size_t kCaptureStack = 1024;
// A client whose socket has this much queued gets no new frames until it catches up.
constexpr size_t kMaxBacklog = 64 * 1024;

struct ApiStreamingCtx;

// One record per websocket connection, created by open_client and freed by ws_close.
typedef struct StreamClientCtx {
    HttpConn* conn;
    HttpTimer* heartbeat_timer;
    uint8_t display_id;
    StreamClientState state;
    ApiStreamingCtx* context;
    StreamClientCtx* next;
} StreamClientCtx;

// What the capture thread may know of a client: whom to wake for which display.
typedef struct {
    // The capture thread holds the connection id rather than a pointer, so a wake-up for a closed
    // connection reaches nothing.
    unsigned long conn_id;
    uint8_t display_id;
} StreamWatcher;

struct ApiStreamingCtx {
    StreamClientCtx* clients;  // server thread only
    size_t client_count;       // server thread only
    // Under `mutex`.
    uint8_t front_clients_count;
    uint8_t back_clients_count;
    ApiStreamingMode mode;
    GuiDisplayId display_id;  // display being captured
    size_t frame_size;        // encoded length of the current frame, 0 when none
    // Rebuilt by refresh_shared from clients that have chosen a display; at most
    // HTTP_STREAM_MAX_CLIENTS entries, since connections past that limit are refused.
    StreamWatcher watchers[HTTP_STREAM_MAX_CLIENTS];
    size_t watcher_count;
    // Counts every capture, including those that encode to nothing.
    uint32_t captures;
    // Fixed while the capture thread runs.
    MirtMutex* mutex;
    MirtThread* thread;
    // Read without the mutex so the thread can see a stop request while it waits.
    std::atomic<bool> stop;
    HttpMgr* mgr;
    uint8_t* compressed_buffer;  // SCREEN_ENCODED_CAPACITY
    uint8_t* raw_buffer;         // SCREEN_BACK_PACKED_SIZE: the frame as it is encoded
    uint8_t* source_buffer;      // SCREEN_BACK_SOURCE_SIZE: the frame as the GUI holds it
};

// Read when a client opens and whenever a ping or pong resets its timer.
std::atomic<uint32_t> g_heartbeat_ms{HTTP_STREAM_HEARTBEAT_MS};

// Waits without limit; any status other than Ok fails the check.
void lock(ApiStreamingCtx* ctx) {
    mirt_check(mirt_mutex_acquire(ctx->mutex, MirtWaitForever) == MirtStatusOk);
}

void unlock(ApiStreamingCtx* ctx) {
    mirt_mutex_release(ctx->mutex);
}

// --- Capture thread ------------------------------------------------------------------------------

// Under the mutex: the frame of `display_id` into compressed_buffer.
void capture(ApiStreamingCtx* ctx) {
    // The front frame is copied as it is; the back frame is packed to 4 bits per pixel first, and
    // each uses its own block size for the run-length encoder.
    const GuiDisplayId display = ctx->display_id;
    http_api_screen_copy_frame(display, ctx->source_buffer);
    size_t raw_len = SCREEN_FRONT_FRAME_SIZE;
    size_t block = SCREEN_FRONT_BLOCK;
    if (display == GuiDisplayIdBack) {
        screen_pack_4bit(ctx->source_buffer, SCREEN_BACK_SOURCE_SIZE, ctx->raw_buffer);
        raw_len = SCREEN_BACK_PACKED_SIZE;
        block = SCREEN_BACK_BLOCK;
    } else {
        memcpy(ctx->raw_buffer, ctx->source_buffer, SCREEN_FRONT_FRAME_SIZE);
    }
    ctx->frame_size = screen_rle_encode(ctx->raw_buffer, raw_len, block, ctx->compressed_buffer,
                                        SCREEN_ENCODED_CAPACITY);
    ctx->captures++;
}

// Under the mutex: the next display to capture.
void choose_next_display(ApiStreamingCtx* ctx) {
    // Dual mode alternates displays each period, so each one gets a frame every 200 ms; single
    // mode captures the front while anyone watches it and otherwise the back. In any other mode
    // the display is left unchanged.
    if (ctx->mode == ApiStreamingModeDualScreen) {
        ctx->display_id =
            ctx->display_id == GuiDisplayIdFront ? GuiDisplayIdBack : GuiDisplayIdFront;
    } else if (ctx->mode == ApiStreamingModeSingleScreen) {
        ctx->display_id = ctx->front_clients_count > 0 ? GuiDisplayIdFront : GuiDisplayIdBack;
    }
}

// Per period: capture and wake under the mutex, release it, wait out the period, then retake it
// only to pick the next display. Retries keep checking `stop`, so a stop request ends the loop
// without another capture.
int32_t capture_thread(void* context) {
    auto* ctx = static_cast<ApiStreamingCtx*>(context);
    while (!ctx->stop.load()) {
        if (mirt_mutex_acquire(ctx->mutex, kMutexTryMs) != MirtStatusOk) continue;
        capture(ctx);
        const uint8_t display = (uint8_t)ctx->display_id;
        // A zero-length encoding wakes nobody.
        if (ctx->frame_size > 0) {
            for (size_t i = 0; i < ctx->watcher_count; i++) {
                if (ctx->watchers[i].display_id != display) continue;
                http_mgr_wakeup(ctx->mgr, ctx->watchers[i].conn_id, &display, 1);
            }
        }
        unlock(ctx);
        // The capture period; a stop request ends the wait at once.
        mirt_thread_flags_wait(kStopFlag, MirtFlagWaitAny, HTTP_STREAM_CAPTURE_PERIOD_MS);
        // Keeps trying in 10 ms steps, giving up only when a stop is requested.
        while (!ctx->stop.load() && mirt_mutex_acquire(ctx->mutex, kMutexTryMs) != MirtStatusOk) {
        }
        if (ctx->stop.load()) break;
        choose_next_display(ctx);
        unlock(ctx);
        memset(ctx->raw_buffer, 0, SCREEN_BACK_PACKED_SIZE);
    }
    return 0;
}

// The buffers are allocated before the thread starts because it uses them from its first capture.
void capture_start(ApiStreamingCtx* ctx, HttpMgr* mgr) {
    ctx->mgr = mgr;
    ctx->compressed_buffer = static_cast<uint8_t*>(mirt_calloc(1, SCREEN_ENCODED_CAPACITY));
    ctx->raw_buffer = static_cast<uint8_t*>(mirt_calloc(1, SCREEN_BACK_PACKED_SIZE));
    ctx->source_buffer = static_cast<uint8_t*>(mirt_calloc(1, SCREEN_BACK_SOURCE_SIZE));
    ctx->stop.store(false);
    ctx->thread = mirt_thread_alloc_ex("FrameUpd", kCaptureStack, capture_thread, ctx);
    mirt_thread_start(ctx->thread);
}

// The flag wakes the thread from its period wait so the join returns promptly; the buffers are
// freed only after the join, since the thread uses them until then. Zeroing frame_size stops later
// wake-ups from sending anything.
void capture_stop(ApiStreamingCtx* ctx) {
    ctx->stop.store(true);
    mirt_thread_flags_set(mirt_thread_get_id(ctx->thread), kStopFlag);
    mirt_thread_join(ctx->thread);
    mirt_thread_free(ctx->thread);
    ctx->thread = nullptr;
    mirt_free(ctx->compressed_buffer);
    mirt_free(ctx->raw_buffer);
    mirt_free(ctx->source_buffer);
    ctx->compressed_buffer = ctx->raw_buffer = ctx->source_buffer = nullptr;
    ctx->frame_size = 0;
}

// --- Server thread -------------------------------------------------------------------------------

// Under the mutex: the counters' mode and the capture thread's table of clients.
void refresh_shared(ApiStreamingCtx* ctx) {
    // Dual mode only when both displays have viewers; with no viewers at all the mode is single.
    ctx->mode = (ctx->front_clients_count > 0 && ctx->back_clients_count > 0)
                    ? ApiStreamingModeDualScreen
                    : ApiStreamingModeSingleScreen;
    ctx->watcher_count = 0;
    for (StreamClientCtx* c = ctx->clients; c != nullptr; c = c->next) {
        // Clients that have not chosen a display are not woken.
        if (c->display_id == kNoDisplay) continue;
        ctx->watchers[ctx->watcher_count++] = {c->conn->id, c->display_id};
    }
}

void send_text(HttpConn* conn, const char* text) {
    http_ws_send(conn, text, strlen(text), HttpWsOpText);
}

// Accepts only the numbers 0 and 1 under "display"; unparsable text, a missing key or another
// value gets "Wrong display value" and leaves the client unchanged. cJSON's lookup and delete both
// accept the null left by a failed parse.
void choose_display(StreamClientCtx* client, HttpWsMessage* message) {
    ApiStreamingCtx* ctx = client->context;
    cJSON* json = cJSON_ParseWithLength(message->data.ptr, message->data.len);
    const cJSON* value = cJSON_GetObjectItemCaseSensitive(json, "display");
    const bool valid =
        cJSON_IsNumber(value) && (value->valuedouble == 0 || value->valuedouble == 1);
    const uint8_t display = valid ? (uint8_t)value->valueint : kNoDisplay;
    cJSON_Delete(json);
    if (!valid) {
        send_text(client->conn, "Wrong display value");
        return;
    }
    const char* reply = "Unknown client state";
    bool chosen = false;
    uint8_t& new_count =
        display == GuiDisplayIdFront ? ctx->front_clients_count : ctx->back_clients_count;
    lock(ctx);
    // First choice adds a viewer; the same display again is ignored; a different one moves the
    // count from the old display to the new. A client that has chosen but is not active changes
    // nothing and gets "Unknown client state".
    if (client->display_id == kNoDisplay) {
        new_count++;
        reply = "Start streaming...";
        chosen = true;
    } else if (client->state == StreamClientStateActive && client->display_id == display) {
        reply = "Same screen ignore";
    } else if (client->state == StreamClientStateActive) {
        (client->display_id == GuiDisplayIdFront ? ctx->front_clients_count
                                                 : ctx->back_clients_count)--;
        new_count++;
        reply = "Change screen";
        chosen = true;
    }
    if (chosen) {
        client->display_id = display;
        client->state = StreamClientStateActive;
        // The choice reaches the capture thread only through the rebuilt watcher table and mode.
        refresh_shared(ctx);
    }
    unlock(ctx);
    send_text(client->conn, reply);
}

void send_frame(StreamClientCtx* client, uint8_t display) {
    ApiStreamingCtx* ctx = client->context;
    // Skipped while more than 64 KiB waits for the socket, so a slow client misses frames rather
    // than queueing them.
    if (client->display_id != display || http_send_backlog(client->conn) > kMaxBacklog) return;
    if (mirt_mutex_acquire(ctx->mutex, kMutexTryMs) != MirtStatusOk) return;  // skipped
    // The captured display is checked again under the mutex because the thread may have captured
    // another display since the wake-up.
    if (ctx->frame_size > 0 && (uint8_t)ctx->display_id == display) {
        http_ws_send(client->conn, ctx->compressed_buffer, ctx->frame_size, HttpWsOpBinary);
    }
    unlock(ctx);
}

// What a wake-up (or the heartbeat) asks of the client in its present state.
void act(StreamClientCtx* client, uint8_t display) {
    switch (client->state) {
        case StreamClientStateRequestingPing:
            http_ws_send(client->conn, "", 0, HttpWsOpPing);
            client->state = StreamClientStateWaitingPong;
            break;
        case StreamClientStateInvalid:
            MIRT_LOG_I(TAG, "Client %lu stopped answering", client->conn->id);
            http_conn_close(client->conn);
            break;
        case StreamClientStateActive:
            send_frame(client, display);
            break;
        default:
            break;
    }
}

// Tick 1 turns an active client into RequestingPing and sends a ping, leaving it WaitingPong; if
// no ping or pong arrives before tick 2, it becomes Invalid and is closed. The display argument
// never matters here because the state is never Active at that point.
void on_heartbeat(void* arg) {
    auto* client = static_cast<StreamClientCtx*>(arg);
    if (client->state == StreamClientStateWaitingPong ||
        client->state == StreamClientStateInvalid) {
        client->state = StreamClientStateInvalid;
    } else {
        client->state = StreamClientStateRequestingPing;
    }
    act(client, kNoDisplay);
}

StreamClientCtx* client_of(HttpConn* conn) {
    return static_cast<StreamClientCtx*>(web_server_connection_context(conn)->context);
}

void ws_wakeup(HttpConn* conn, const char* data, size_t length) {
    // Capture wake-ups carry exactly one byte, the display number; anything else is ignored.
    if (length != 1) return;
    act(client_of(conn), (uint8_t)data[0]);
}

void ws_message(HttpConn* conn, HttpWsMessage* message) {
    StreamClientCtx* client = client_of(conn);
    switch (message->op) {
        case HttpWsOpText:
            choose_display(client, message);
            break;
        case HttpWsOpPing:
        case HttpWsOpPong:
            // Either a ping or a pong counts as alive: the client returns to Active and the
            // heartbeat period starts again.
            client->state = StreamClientStateActive;
            http_timer_reset(client->heartbeat_timer, g_heartbeat_ms.load());
            break;
        default:
            break;
    }
}

// The record is unlinked and the counts fixed under the mutex, and the watcher table is rebuilt so
// the capture thread stops waking this id. Capture stops after the unlock because joining the
// thread while holding the mutex would block it.
void ws_close(HttpConn* conn) {
    ConnectionContext* cc = web_server_connection_context(conn);
    StreamClientCtx* client = client_of(conn);
    ApiStreamingCtx* ctx = client->context;
    lock(ctx);
    for (StreamClientCtx** link = &ctx->clients; *link != nullptr; link = &(*link)->next) {
        if (*link == client) {
            *link = client->next;
            break;
        }
    }
    ctx->client_count--;
    if (client->display_id == GuiDisplayIdFront) ctx->front_clients_count--;
    if (client->display_id == GuiDisplayIdBack) ctx->back_clients_count--;
    refresh_shared(ctx);
    unlock(ctx);
    http_timer_free(client->heartbeat_timer);
    mirt_free(client);
    memset(cc, 0, sizeof(*cc));
    if (ctx->clients == nullptr) capture_stop(ctx);
}

// The client enters the watcher table only once it chooses a display; capture starts before the
// first client is linked in.
void open_client(ApiStreamingCtx* ctx, HttpConn* conn) {
    auto* client = mirt_new_zeroed<StreamClientCtx>();
    client->conn = conn;
    client->display_id = kNoDisplay;
    client->state = StreamClientStateIdle;
    client->context = ctx;
    client->heartbeat_timer =
        http_timer_add(conn->mgr, g_heartbeat_ms.load(), true, on_heartbeat, client);
    ConnectionContext* cc = web_server_connection_context(conn);
    cc->ws.on_message = ws_message;
    cc->on_close = ws_close;
    cc->on_wakeup = ws_wakeup;
    cc->context = client;
    if (ctx->clients == nullptr) capture_start(ctx, conn->mgr);
    lock(ctx);
    client->next = ctx->clients;
    ctx->clients = client;
    ctx->client_count++;
    unlock(ctx);
}

}  // namespace

// The mutex exists for the group's whole life; clients and the capture thread come and go under
// it.
void* http_api_stream_alloc() {
    auto* ctx = mirt_new_zeroed<ApiStreamingCtx>();
    ctx->mutex = mirt_mutex_alloc(MirtMutexTypeNormal);
    return ctx;
}

void http_api_stream_free(void* context) {
    auto* ctx = static_cast<ApiStreamingCtx*>(context);
    // Every client must have closed, and with them the capture thread, before the group is freed.
    mirt_check(ctx->clients == nullptr && ctx->thread == nullptr);
    mirt_mutex_free(ctx->mutex);
    mirt_free(ctx);
}

bool http_api_stream_on_request(MirtString* sub_path, HttpConn* conn, HttpMessage* msg,
                                void* context) {
    (void)sub_path;
    auto* ctx = static_cast<ApiStreamingCtx*>(context);
    // A request without a websocket key is left unhandled for other routes.
    if (http_get_header(msg, "Sec-WebSocket-Key") == nullptr) return false;
    if (ctx->client_count >= HTTP_STREAM_MAX_CLIENTS) {
        http_api_reply_error(conn, 400, "Exceed max clients count");
        return true;
    }
    // If the upgrade fails, the request still counts as handled but no client is created.
    if (http_ws_upgrade(conn, msg, nullptr)) open_client(ctx, conn);
    return true;
}

// Fields shared with the capture thread are copied under the mutex; the client count and thread
// pointer belong to the server thread and are read without it.
HttpApiStreamStats http_api_stream_get_stats(void* context) {
    auto* ctx = static_cast<ApiStreamingCtx*>(context);
    HttpApiStreamStats stats = {};
    lock(ctx);
    stats.mode = ctx->mode;
    stats.front_clients = ctx->front_clients_count;
    stats.back_clients = ctx->back_clients_count;
    stats.captures = ctx->captures;
    unlock(ctx);
    stats.clients = ctx->client_count;
    stats.capturing = ctx->thread != nullptr;
    return stats;
}

void http_api_stream_set_heartbeat_ms(uint32_t ms) {
    // Timers already running keep their period until their next reset.
    g_heartbeat_ms.store(ms != 0 ? ms : HTTP_STREAM_HEARTBEAT_MS);
}
