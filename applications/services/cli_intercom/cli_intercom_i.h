/*
 * Shared declarations for the service that carries a CLI connection to the co-processor over an
 * intercom channel. Each message starts with one header byte: the message type in its top two
 * bits, the payload length in its low six. API callers and the link thread post
 * CliIntercomInternalEvent values to the service thread, which keeps the connection's pipe and any
 * pending join in CliIntercom.
 */
#pragma once

#include "cli/cli.h"
#include "cli_intercom.h"
#include "intercom/intercom.h"
#include "mirt/core/api_lock.h"
#include "mirt/core/event_loop.h"
#include "mirt/core/message_queue.h"
#include "mirt/core/stream_buffer.h"

#define CLI_INTERCOM_TAG "CliIntercom"

constexpr size_t CLI_INTERCOM_MAX_PAYLOAD = 63;
constexpr uint32_t CLI_INTERCOM_SEND_TIMEOUT_MS = 100;

typedef enum : uint8_t {
    CliIntercomMessageTypeSpawn = 0,
    CliIntercomMessageTypeDisconnect = 1,
    CliIntercomMessageTypeData = 2,
} CliIntercomMessageType;

typedef enum : uint8_t {
    CliIntercomInternalEventTypeProtocolSpawn = 0,
    CliIntercomInternalEventTypeProtocolDisconnect = 1,
    CliIntercomInternalEventTypeApiSpawn = 2,
    CliIntercomInternalEventTypeApiJoin = 3,
} CliIntercomInternalEventType;

typedef struct {
    CliIntercomInternalEventType type;
    MirtApiLock api_lock;
    PipeSide* pipe;     // ApiSpawn
    int* spawn_status;  // ApiSpawn
} CliIntercomInternalEvent;

struct CliIntercom {
    IntercomChannel* intercom_ch;
    CliRegistry* registry;
    MirtMessageQueue* msg_queue;
    MirtStreamBuffer* intercom_rx_stream;
    MirtEventLoop* event_loop;
    PipeSide* own_pipe;  // the current connection's pipe, null when idle
    MirtApiLock join_lock;
    bool own_pipe_attached;
};
