/*
 * Remote key input for the /api/input route: a POST presses and releases one key picked by a name
 * prefix, and a websocket sends JSON objects of key states. Websocket states become press or
 * release events only when they change. Every event goes through send_key to the replaceable sink,
 * which is the input service by default. Each websocket owns a zeroed InputKeyState that is
 * allocated on upgrade and stored as its connection context. ws_message updates that state, and
 * ws_close releases whatever keys are still held before freeing it.
 */
#include "applications/services/web_server/http_api/http_api_input.h"

#include <cjson/cJSON.h>

#include <atomic>
#include <cstring>

#include "applications/services/web_server/http_api/http_api_access.h"
#include "applications/services/web_server/http_reply.h"
#include "applications/services/web_server/web_server.h"
#include "mirt/core/log.h"
#include "mirt/core/memmgr.h"
#include "mirt/core/record.h"

namespace {

// This bounds the buffer for the "key" query value; the longest table name, "settings", has 8
// characters.
constexpr size_t kKeyValueMax = 9;

typedef struct {
    const char* name;
    InputKey key;
} InputKeyName;

// The encoder's directions are named as the client sees the screen: "up" is the service's Down.
const InputKeyName input_keys[HTTP_INPUT_KEY_COUNT] = {
    {"up", InputKeyDown},           {"down", InputKeyUp},     {"ok", InputKeyOk},
    {"back", InputKeyBack},         {"start", InputKeyStart}, {"vesk", InputKeyVesk},
    {"custom", InputKeyCustom},     {"off", InputKeyOff},     {"apps", InputKeyApps},
    {"settings", InputKeySettings},
};

// Held keys of one websocket connection.
typedef struct {
    bool state[HTTP_INPUT_KEY_COUNT];
} InputKeyState;

void service_key_sink(InputKey key, bool press, bool release) {
    auto* input = static_cast<Input*>(mirt_record_open(INPUT_RECORD));
    input_inject_key(input, key, press, release);
    mirt_record_close(INPUT_RECORD);
}

// The pointer is atomic so that a sink stored from another thread and the load in send_key do not
// race.
std::atomic<HttpApiKeySink> g_key_sink{service_key_sink};

void send_key(InputKey key, bool press, bool release) {
    g_key_sink.load()(key, press, release);
}

void ws_message(HttpConn* conn, HttpWsMessage* message) {
    if (message->op != HttpWsOpText && message->op != HttpWsOpBinary) return;
    auto* keys = static_cast<InputKeyState*>(web_server_connection_context(conn)->context);
    cJSON* json = cJSON_ParseWithLength(message->data.ptr, message->data.len);
    // An unparsable message, or any JSON that is not an object, closes the whole connection.
    if (json == nullptr || !cJSON_IsObject(json)) {
        cJSON_Delete(json);
        http_conn_close(conn);
        return;
    }
    for (size_t i = 0; i < HTTP_INPUT_KEY_COUNT; i++) {
        const cJSON* value = cJSON_GetObjectItemCaseSensitive(json, input_keys[i].name);
        if (!cJSON_IsNumber(value)) continue;
        // Only a change is sent: a repeated 1 for a held key or a repeated 0 for a released key
        // does nothing. Other numbers, and keys missing from the message, leave the state as it
        // is.
        if (value->valuedouble == 1 && !keys->state[i]) {
            keys->state[i] = true;
            send_key(input_keys[i].key, true, false);
        } else if (value->valuedouble == 0 && keys->state[i]) {
            keys->state[i] = false;
            send_key(input_keys[i].key, false, true);
        }
    }
    cJSON_Delete(json);
}

void ws_close(HttpConn* conn) {
    ConnectionContext* cc = web_server_connection_context(conn);
    auto* keys = static_cast<InputKeyState*>(cc->context);
    for (size_t i = 0; i < HTTP_INPUT_KEY_COUNT; i++) {
        if (keys->state[i]) send_key(input_keys[i].key, false, true);
    }
    MIRT_LOG_I(HTTP_INPUT_TAG, "WS close");
    mirt_free(keys);
    // Zeroes the whole context, including on_close, the message handler and the context pointer,
    // so nothing still points at the freed key state.
    memset(cc, 0, sizeof(*cc));
}

void open_websocket(HttpConn* conn, HttpMessage* msg) {
    if (!http_ws_upgrade(conn, msg, nullptr)) return;
    ConnectionContext* cc = web_server_connection_context(conn);
    cc->ws.on_message = ws_message;
    cc->on_close = ws_close;
    // Zeroed, so every key starts released; it is freed in ws_close.
    cc->context = mirt_new_zeroed<InputKeyState>();
}

void toggle_key(HttpConn* conn, HttpMessage* msg) {
    char value[kKeyValueMax + 1];
    InputKey key;
    if (http_get_var(msg->query, "key", value, sizeof(value)) <= 0 ||
        !http_api_input_key_by_prefix(value, &key)) {
        http_api_reply_bad_request(conn);
        return;
    }
    // Press and release are set in one call, so a POST never leaves a key held.
    send_key(key, true, true);
    http_api_reply_ok(conn);
}

}  // namespace

void http_api_input_set_key_sink(HttpApiKeySink sink) {
    g_key_sink.store(sink != nullptr ? sink : service_key_sink);
}

bool http_api_input_key_by_prefix(const char* value, InputKey* key) {
    const size_t len = strlen(value);
    if (len == 0) return false;
    // Table order decides ties: "s" gives Start before Settings, and "o" gives Ok before Off. The
    // whole value must be a prefix of a name, so "okay" matches nothing.
    for (const InputKeyName& entry : input_keys) {
        if (strncmp(entry.name, value, len) == 0) {
            *key = entry.key;
            return true;
        }
    }
    return false;
}

bool http_api_input_on_request(MirtString* sub_path, HttpConn* conn, HttpMessage* msg,
                               void* context) {
    (void)sub_path;
    (void)context;
    if (http_api_is_websocket_upgrade(msg)) {
        open_websocket(conn, msg);
    } else if (http_str_eq(msg->method, "POST")) {
        toggle_key(conn, msg);
    } else {
        http_api_reply_error(conn, 405, "Method Not Allowed");
    }
    // Always returns true: this group answers every sub path itself.
    return true;
}
