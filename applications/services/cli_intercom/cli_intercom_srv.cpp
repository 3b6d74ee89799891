// The service thread: connection requests from the API, the co-processor's messages and the
// bytes between the pipe and the link.
#include <cstring>

#include "cli_intercom_i.h"
#include "mirt/core/check.h"
#include "mirt/core/log.h"
#include "mirt/core/memmgr.h"
#include "mirt/core/record.h"
#include "mirt/core/thread.h"

namespace {

// Puts never wait: the API calls check that theirs succeeded, and on_channel_rx logs a Disconnect
// it cannot queue.
constexpr uint32_t kQueueLength = 4;
// Room for four full 63-byte Data payloads; on_rx_stream moves up to 126 bytes per call.
constexpr size_t kRxStreamSize = 252;
constexpr size_t kRxMoveMax = 126;

// Header, then payload. A Data message (type 2) with 5 bytes gets header (2 << 6) | 5 = 0x85 and
// goes out as 6 bytes. It returns true only if intercom_tx took all 6 within timeout_ms.
bool send_message(CliIntercom* ci, CliIntercomMessageType type, const uint8_t* data, size_t size,
                  uint32_t timeout_ms) {
    // Sizes above 63 would spill into the two type bits of the header.
    mirt_check(size <= CLI_INTERCOM_MAX_PAYLOAD);
    uint8_t message[1 + CLI_INTERCOM_MAX_PAYLOAD];
    message[0] = (uint8_t)((type << 6) | size);
    if (size > 0) memcpy(message + 1, data, size);
    return intercom_tx(ci->intercom_ch, message, 1 + size, timeout_ms) == 1 + size;
}

// The flag lets this run twice: on_pipe_broken detaches at once, and end_connection detaches again
// when the Disconnect arrives.
void detach_own_pipe(CliIntercom* ci) {
    if (ci->own_pipe_attached) {
        pipe_detach_from_event_loop(ci->own_pipe);
        ci->own_pipe_attached = false;
    }
}

// Clearing own_pipe lets the next api_spawn succeed, and unlocking join_lock wakes a caller
// blocked in cli_intercom_join.
void end_connection(CliIntercom* ci) {
    detach_own_pipe(ci);
    ci->own_pipe = nullptr;
    if (ci->join_lock) {
        mirt_api_lock_unlock(ci->join_lock);
        ci->join_lock = nullptr;
    }
}

// Pipe to co-processor: one Data message per call (level-triggered while bytes wait).
void on_pipe_data(PipeSide* pipe, void* context) {
    auto* ci = static_cast<CliIntercom*>(context);
    uint8_t data[CLI_INTERCOM_MAX_PAYLOAD];
    const size_t available = pipe_bytes_available(pipe);
    // At most 63 bytes go per call and the rest waits for the next one. The send waits forever, so
    // this loop blocks until the link takes the message.
    const size_t n = pipe_receive(pipe, data, available < sizeof(data) ? available : sizeof(data));
    if (n > 0) send_message(ci, CliIntercomMessageTypeData, data, n, MirtWaitForever);
}

// The local side went away: tell the co-processor, then wait for its Disconnect. When even the
// Disconnect cannot be sent the co-processor is gone and the connection ends here.
void on_pipe_broken(PipeSide*, void* context) {
    auto* ci = static_cast<CliIntercom*>(context);
    const bool sent = send_message(ci, CliIntercomMessageTypeDisconnect, nullptr, 0,
                                   CLI_INTERCOM_SEND_TIMEOUT_MS);
    // own_pipe stays set after detaching, so a new spawn is refused with 1 until the
    // co-processor's Disconnect ends the connection.
    detach_own_pipe(ci);
    if (!sent) {
        MIRT_LOG_W(CLI_INTERCOM_TAG, "Disconnect not sent, closing locally");
        end_connection(ci);
    }
}

// Returns 0 when the connection started, and 1 when own_pipe is already held, even by a connection
// waiting for its Disconnect. It returns 2 when the Spawn message could not be sent, after undoing
// the attach.
int api_spawn(CliIntercom* ci, PipeSide* pipe) {
    MIRT_LOG_D(CLI_INTERCOM_TAG, "ApiSpawn");
    if (ci->own_pipe) return 1;
    ci->own_pipe = pipe;
    pipe_attach_to_event_loop(pipe, ci->event_loop);
    ci->own_pipe_attached = true;
    pipe_set_callback_context(pipe, ci);
    pipe_set_data_arrived_callback(pipe, on_pipe_data, (MirtEventLoopEvent)0);
    pipe_set_broken_callback(pipe, on_pipe_broken, MirtEventLoopEventFlagEdge);
    if (!send_message(ci, CliIntercomMessageTypeSpawn, nullptr, 0, CLI_INTERCOM_SEND_TIMEOUT_MS)) {
        end_connection(ci);
        return 2;
    }
    return 0;
}

void on_message(MirtEventLoopObject*, void* context) {
    auto* ci = static_cast<CliIntercom*>(context);
    CliIntercomInternalEvent event;
    if (mirt_message_queue_get(ci->msg_queue, &event, 0) != MirtStatusOk) return;
    switch (event.type) {
        case CliIntercomInternalEventTypeProtocolDisconnect:
            MIRT_LOG_D(CLI_INTERCOM_TAG, "ProtocolDisconnect");
            end_connection(ci);
            break;
        // spawn_status points into the caller's stack frame, which stays valid because the caller
        // is blocked on api_lock until the unlock below.
        case CliIntercomInternalEventTypeApiSpawn:
            *event.spawn_status = api_spawn(ci, event.pipe);
            mirt_api_lock_unlock(event.api_lock);
            break;
        case CliIntercomInternalEventTypeApiJoin:
            MIRT_LOG_D(CLI_INTERCOM_TAG, "ApiJoin");
            // With a connection open the lock is kept in join_lock and released by end_connection;
            // with none the caller returns at once.
            if (ci->own_pipe) {
                ci->join_lock = event.api_lock;
            } else {
                mirt_api_lock_unlock(event.api_lock);
            }
            break;
        case CliIntercomInternalEventTypeProtocolSpawn:
            break;
    }
}

// Co-processor to pipe. Bytes for no connection are dropped.
void on_rx_stream(MirtEventLoopObject*, void* context) {
    auto* ci = static_cast<CliIntercom*>(context);
    uint8_t data[kRxMoveMax];
    const size_t n = mirt_stream_buffer_receive(ci->intercom_rx_stream, data, sizeof(data), 0);
    if (n > 0 && ci->own_pipe) pipe_send(ci->own_pipe, data, n);
}

// Link receive thread.
void on_channel_rx(const uint8_t* data, size_t size, void* context) {
    auto* ci = static_cast<CliIntercom*>(context);
    // Checks size before reading data[0], then demands that the header's low six bits match the
    // payload: header 0x85 must arrive with exactly 6 bytes.
    if (size < 1 || size != 1 + (size_t)(data[0] & 0x3F)) {
        MIRT_LOG_E(CLI_INTERCOM_TAG, "Cli message with a wrong length dropped");
        return;
    }
    switch (data[0] >> 6) {
        case CliIntercomMessageTypeDisconnect: {
            CliIntercomInternalEvent event = {};
            event.type = CliIntercomInternalEventTypeProtocolDisconnect;
            if (mirt_message_queue_put(ci->msg_queue, &event, 0) != MirtStatusOk) {
                MIRT_LOG_E(CLI_INTERCOM_TAG, "Disconnect dropped: queue full");
            }
            break;
        }
        case CliIntercomMessageTypeData:
            // Waits forever for room, so a full stream holds the link receive thread until
            // on_rx_stream drains it.
            mirt_stream_buffer_send(ci->intercom_rx_stream, data + 1, size - 1, MirtWaitForever);
            break;
        default:
            // This side is only a client: a Spawn or an unknown type is not acted on.
            break;
    }
}

int32_t register_sl_cli(void* context) {
    auto* ci = static_cast<CliIntercom*>(context);
    // Opening the record blocks this helper thread until the registry exists; the service state
    // becomes the sl_cli command's context.
    ci->registry = static_cast<CliRegistry*>(mirt_record_open(RECORD_CLI));
    cli_registry_add_command(ci->registry, "sl_cli", CliCommandFlagParallelSafe,
                             cli_intercom_sl_cli, ci);
    return 0;
}

void on_registration_state(MirtThread* thread, MirtThreadState state, void*) {
    if (state == MirtThreadStateStopped) mirt_thread_free(thread);
}

}  // namespace

int32_t cli_intercom_srv(void*) {
    CliIntercom* ci = mirt_new_zeroed<CliIntercom>();
    // The registry may appear after this service: a helper thread waits for it and adds
    // "sl_cli", so the loop runs at once.
    MirtThread* registration = mirt_thread_alloc_ex("CliIntercomReg", 1024, register_sl_cli, ci);
    mirt_thread_set_state_callback(registration, on_registration_state);
    mirt_thread_start(registration);

    auto* intercom = static_cast<Intercom*>(mirt_record_open(INTERCOM_RECORD));
    ci->event_loop = mirt_event_loop_alloc();
    ci->msg_queue = mirt_message_queue_alloc(kQueueLength, sizeof(CliIntercomInternalEvent));
    ci->intercom_rx_stream = mirt_stream_buffer_alloc(kRxStreamSize, 1);
    mirt_event_loop_subscribe_message_queue(ci->event_loop, ci->msg_queue, MirtEventLoopEventIn,
                                            on_message, ci);
    mirt_event_loop_subscribe_stream_buffer(ci->event_loop, ci->intercom_rx_stream,
                                            MirtEventLoopEventIn, on_rx_stream, ci);
    ci->intercom_ch = intercom_channel_open(intercom, IntercomChannelIdCli, on_channel_rx, ci);
    // Published last, so API callers who open the record find the queue ready; their events wait
    // there until the loop runs.
    mirt_record_create(CLI_INTERCOM_RECORD, ci);
    mirt_event_loop_run(ci->event_loop);
    mirt_crash("CliIntercomSrv loop ended");
}

// Posts ApiSpawn and blocks until the service thread has run api_spawn and unlocked; the result is
// api_spawn's 0, 1 or 2.
int cli_intercom_spawn(CliIntercom* ci, PipeSide* pipe) {
    mirt_check(ci && pipe);
    int status = 0;
    CliIntercomInternalEvent event = {};
    event.type = CliIntercomInternalEventTypeApiSpawn;
    event.api_lock = mirt_api_lock_alloc_locked();
    event.pipe = pipe;
    event.spawn_status = &status;
    mirt_check(mirt_message_queue_put(ci->msg_queue, &event, 0) == MirtStatusOk);
    mirt_api_lock_wait_unlock_and_free(event.api_lock);
    return status;
}

// Blocks while a connection exists and returns once it ends, or at once when there is none.
void cli_intercom_join(CliIntercom* ci) {
    mirt_check(ci);
    CliIntercomInternalEvent event = {};
    event.type = CliIntercomInternalEventTypeApiJoin;
    event.api_lock = mirt_api_lock_alloc_locked();
    mirt_check(mirt_message_queue_put(ci->msg_queue, &event, 0) == MirtStatusOk);
    mirt_api_lock_wait_unlock_and_free(event.api_lock);
}
