// Screen streaming ("/api/screen/ws"): up to four websocket clients each choose a display with
// {"display":0|1} and receive its frames run-length encoded (http_api_screen_codec.h), captured
// every 100 ms by the thread "FrameUpd" while any client is connected. Every 10 s each client is
// pinged and must answer before the next round, or it is closed.
//
// Threads: client records, the heartbeat and every send belong to the server thread. The
// capture thread shares only the encoded frame, the display choice and a table of connection
// ids under the group mutex; it reaches a client only through the server's wake-up by
// connection id, so a client that is gone is never touched.
#pragma once

#include <cstdint>

#include "applications/services/web_server/http_handler.h"

constexpr uint32_t HTTP_STREAM_CAPTURE_PERIOD_MS = 100;
constexpr uint32_t HTTP_STREAM_HEARTBEAT_MS = 10000;
constexpr size_t HTTP_STREAM_MAX_CLIENTS = 4;

typedef enum : uint8_t {
    StreamClientStateIdle = 0,
    StreamClientStateActive = 1,
    StreamClientStateRequestingPing = 2,
    StreamClientStateWaitingPong = 3,
    StreamClientStateInvalid = 4,
} StreamClientState;

typedef enum : uint8_t {
    ApiStreamingModeIdle = 0,
    ApiStreamingModeSingleScreen = 1,
    ApiStreamingModeDualScreen = 2,
} ApiStreamingMode;

typedef struct {
    ApiStreamingMode mode;
    uint8_t front_clients;
    uint8_t back_clients;
    size_t clients;
    bool capturing;     // the capture thread runs
    uint32_t captures;  // frames captured since the group was created
} HttpApiStreamStats;

void* http_api_stream_alloc();
void http_api_stream_free(void* context);
bool http_api_stream_on_request(MirtString* sub_path, HttpConn* conn, HttpMessage* msg,
                                void* context);
// Server thread: the group's state, for tests and the bench.
HttpApiStreamStats http_api_stream_get_stats(void* context);
// Tests: the heartbeat period of clients that connect from now on (0 restores the default).
void http_api_stream_set_heartbeat_ms(uint32_t ms);
