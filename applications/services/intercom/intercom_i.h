// The link's state, shared by the service thread, the receive thread and the channel users.
#pragma once

#include <atomic>

#include "intercom.h"
#include "intercom_frame.h"
#include "mirt/core/event_flag.h"
#include "mirt/core/event_loop.h"
#include "mirt/core/event_loop_timer.h"
#include "mirt/core/semaphore.h"
#include "mirt/core/thread.h"
#include "mirt_hal/serial.h"

#define INTERCOM_TAG "IntercomSrv"
#define INTERCOM_CHANNEL_TAG "IntercomChannel"

constexpr uint32_t INTERCOM_BAUD = 11250000;
constexpr uint32_t INTERCOM_TX_TIMEOUT_MS = 1000;
constexpr uint32_t INTERCOM_SYNC_RETRY_MS = 500;
constexpr uint32_t INTERCOM_ERROR_REPEAT_MS = 5000;

// Custom events of the service loop.
constexpr uint32_t INTERCOM_EVENT_RESYNC = 1u;
constexpr uint32_t INTERCOM_EVENT_TX_DONE = 2u;
constexpr uint32_t INTERCOM_EVENT_TX_START = 4u;

// Thread flags of the receive thread.
constexpr uint32_t INTERCOM_RX_FLAG_FRAME = 1u;
constexpr uint32_t INTERCOM_RX_FLAG_PAUSE = 2u;
constexpr uint32_t INTERCOM_RX_FLAG_RESUME = 4u;

// Bit of a channel's flag: the peer announced the channel.
constexpr uint32_t INTERCOM_CHANNEL_READY = 1u;

typedef enum : uint8_t {
    IntercomMetaTypeChannelReady = 0,
} IntercomMetaType;

// The receive thread reads a channel's callback and context while any thread may open the
// channel: the context is stored first and the callback published after it (release), so a
// callback read with acquire always comes with its own context. A channel is opened again only
// with the same callback and context.
struct IntercomChannel {
    Intercom* intercom;
    MirtEventFlag* flags;
    std::atomic<IntercomRxCallback> rx_callback;
    std::atomic<void*> callback_context;
};

inline void intercom_channel_set_rx(IntercomChannel* channel, IntercomRxCallback callback,
                                    void* context) {
    channel->callback_context.store(context, std::memory_order_relaxed);
    channel->rx_callback.store(callback, std::memory_order_release);
}

struct Intercom {
    MirtThread* rx_thread;
    MirtSemaphore* sync_semaphore;
    MirtEventLoop* event_loop;
    MirtSemaphore* tx_semaphore;
    MirtEventLoopTimer* tx_timer;
    MirtHalSerialHandle* serial;
    MirtPubSub* pubsub;
    bool is_initial_sync_done;
    std::atomic<bool> error_handling_disabled;
    std::atomic<bool> is_in_sync;
    IntercomChannel handles[IntercomChannelIdCount];
    IntercomFrame tx_frame;
    IntercomFrame rx_frame;
    // A peer pulse that came while a user held the transmit frame: synchronise once it is free.
    bool resync_pending;
    // The receive DMA is armed (set by the receive thread, taken by the completion interrupt).
    std::atomic<bool> rx_armed;
};

// Service thread.
bool intercom_try_sync(Intercom* intercom, bool tx_frame_held);
void intercom_publish_sync_state(Intercom* intercom, bool in_sync);
// Reports a link error; returns only while error handling is disabled.
void intercom_error_handler(Intercom* intercom, IntercomError error);

// Hands a received frame to its channel's callback; false when the frame is not valid.
bool intercom_rx_dispatch(Intercom* intercom, const IntercomFrame* frame);
// Receive thread entry.
int32_t intercom_rx_thread(void* context);
// Receive callback of the Meta channel.
void intercom_meta_rx(const uint8_t* data, size_t size, void* context);
// Asks the service thread to send tx_frame (the caller holds the transmit semaphore).
void intercom_request_tx(Intercom* intercom);
