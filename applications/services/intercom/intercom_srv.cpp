// Service start, the service loop's events (transmit start and completion, peer sync requests)
// and the transmit timer.
#include "intercom_i.h"
#include "mirt/core/check.h"
#include "mirt/core/kernel.h"
#include "mirt/core/log.h"
#include "mirt/core/memmgr.h"
#include "mirt/core/record.h"
#include "mirt_hal/gpio_917.h"
#include "mirt_hal/nvm.h"
#include "mirt_hal/power_917.h"

namespace {

// Interrupt context: only posts an event, and finish_tx runs later on the service loop.
void on_tx_complete_irq(void* context) {
    auto* intercom = static_cast<Intercom*>(context);
    mirt_event_loop_set_custom_event(intercom->event_loop, INTERCOM_EVENT_TX_DONE);
}

// Posts a frame only if the receive thread armed this transfer; the exchange clears the flag, so
// one transfer yields at most one frame flag.
void on_rx_complete_irq(void* context) {
    auto* intercom = static_cast<Intercom*>(context);
    if (intercom->rx_armed.exchange(false)) {
        mirt_thread_flags_set(mirt_thread_get_id(intercom->rx_thread), INTERCOM_RX_FLAG_FRAME);
    }
}

// Fires when a frame takes longer than INTERCOM_TX_TIMEOUT_MS. The handler returns only while
// error handling is disabled; then the stuck transfer is stopped and the transmit semaphore freed
// so the next user can send.
void on_tx_timeout(void* context) {
    auto* intercom = static_cast<Intercom*>(context);
    intercom_error_handler(intercom, IntercomErrorTransmit);
    // Only while error handling is disabled: drop the frame and free the link for the next one.
    mirt_hal_serial_dma_tx_stop(intercom->serial);
    mirt_semaphore_release(intercom->tx_semaphore);
}

void start_tx(Intercom* intercom) {
    // Started before the transfer so even an immediate completion finds the timer running for
    // finish_tx to stop.
    mirt_event_loop_timer_start(intercom->tx_timer, INTERCOM_TX_TIMEOUT_MS);
    const bool started = mirt_hal_serial_dma_tx_start(
        intercom->serial, reinterpret_cast<const uint8_t*>(&intercom->tx_frame),
        INTERCOM_FRAME_SIZE);
    mirt_check(started);  // one frame in flight at most: the transmit semaphore guarantees it
}

// Runs once per sent frame. A peer sync request that arrived during the transfer is served now,
// still holding the transmit semaphore; intercom_try_sync releases it on success, or on failure
// once the link had synced before.
void finish_tx(Intercom* intercom) {
    mirt_event_loop_timer_stop(intercom->tx_timer);
    if (intercom->resync_pending) {
        intercom->resync_pending = false;
        intercom_try_sync(intercom, true);
    } else {
        mirt_semaphore_release(intercom->tx_semaphore);
    }
}

// Takes the transmit semaphore without waiting; getting it means no frame is in flight and no user
// holds tx_frame, so the sync cannot cut a frame in half.
void resync(Intercom* intercom) {
    MIRT_LOG_I(INTERCOM_TAG, "Sync requested by the other side");
    if (mirt_semaphore_acquire(intercom->tx_semaphore, 0) != MirtStatusOk) {
        // A user holds the transmit frame: synchronise as soon as its frame has left.
        intercom->resync_pending = true;
        return;
    }
    intercom_try_sync(intercom, true);
}

// Bits can arrive together: completion goes first so finish_tx stops the old frame's timer before
// start_tx restarts it for the next frame, and a resync comes last, after any completion has freed
// the semaphore.
void on_custom_event(uint32_t events, void* context) {
    auto* intercom = static_cast<Intercom*>(context);
    if (events & INTERCOM_EVENT_TX_DONE) finish_tx(intercom);
    if (events & INTERCOM_EVENT_TX_START) start_tx(intercom);
    if (events & INTERCOM_EVENT_RESYNC) resync(intercom);
}

// Objects are built first, then the serial port and its DMA callbacks, and the receive thread
// starts last, so neither the interrupts nor the thread meet half-built state. Both semaphores
// start empty: intercom_try_sync's first call expects the transmit one to be unavailable until the
// first sync releases it.
Intercom* intercom_alloc() {
    Intercom* intercom = mirt_new_zeroed<Intercom>();
    intercom->rx_thread =
        mirt_thread_alloc_service("IntercomRxSrv", 2048, intercom_rx_thread, intercom);
    mirt_thread_set_priority(intercom->rx_thread, MirtThreadPriorityHigh);
    intercom->sync_semaphore = mirt_semaphore_alloc(1, 0);
    intercom->event_loop = mirt_event_loop_alloc();
    intercom->tx_semaphore = mirt_semaphore_alloc(1, 0);
    intercom->tx_timer = mirt_event_loop_timer_alloc(intercom->event_loop, on_tx_timeout,
                                                     MirtEventLoopTimerTypeOnce, intercom);
    intercom->serial = mirt_hal_serial_control_acquire(MirtHalSerialIdUsart1);
    intercom->pubsub = mirt_pubsub_alloc();
    intercom->error_handling_disabled = false;
    for (uint32_t id = 0; id < IntercomChannelIdCount; id++) {
        IntercomChannel* channel = &intercom->handles[id];
        channel->intercom = intercom;
        channel->flags = mirt_event_flag_alloc();
    }
    // Only the Meta channel has a callback from the start; other channels get theirs when users
    // open them.
    intercom_channel_set_rx(&intercom->handles[IntercomChannelIdMeta], intercom_meta_rx, intercom);
    mirt_event_loop_set_custom_event_callback(intercom->event_loop, on_custom_event, intercom);
    mirt_hal_serial_init(intercom->serial, INTERCOM_BAUD);
    mirt_hal_serial_set_hw_flow_control(intercom->serial, true);
    mirt_hal_serial_dma_set_callbacks(intercom->serial, on_tx_complete_irq, on_rx_complete_irq,
                                      intercom);
    mirt_thread_start(intercom->rx_thread);
    return intercom;
}

}  // namespace

void intercom_request_tx(Intercom* intercom) {
    mirt_event_loop_set_custom_event(intercom->event_loop, INTERCOM_EVENT_TX_START);
}

// Optionally resets the co-processor, publishes the link as a record, then retries the initial
// sync until it succeeds and runs the event loop for good. A failed initial sync reports no error
// because is_initial_sync_done is still false, which is what lets this loop retry.
int32_t intercom_srv(void*) {
    if (mirt_hal_nvm_is_flag_set(MirtHalNvmFlagDebug)) {
        mirt_hal_power_reset_917(false);
        MIRT_LOG_I(INTERCOM_TAG, "917 was reset");
    }
    Intercom* intercom = intercom_alloc();
    // Published before syncing, so other threads can open the record and subscribe to the pubsub
    // while the link comes up.
    mirt_record_create(INTERCOM_RECORD, intercom);
    for (;;) {
        // Each attempt pulses the peer's interrupt line before the leader bytes are exchanged.
        mirt_hal_gpio_917_irq_pulse(10);
        if (intercom_try_sync(intercom, false)) break;
        MIRT_LOG_E(INTERCOM_TAG, "Initial sync failed, retrying in %ld ms",
                   (long)INTERCOM_SYNC_RETRY_MS);
        mirt_delay_ms(INTERCOM_SYNC_RETRY_MS);
    }
    // The loop is not expected to return; reaching the next line crashes.
    mirt_event_loop_run(intercom->event_loop);
    mirt_crash("IntercomSrv loop ended");
}

MirtPubSub* intercom_get_pubsub(Intercom* intercom) {
    mirt_check(intercom);
    return intercom->pubsub;
}

// Only flips the flag; intercom_error_handler reads it at each new error, so an error already
// being reported keeps looping.
void intercom_error_handling_disable(Intercom* intercom) {
    mirt_check(intercom);
    intercom->error_handling_disabled = true;
}

void intercom_error_handling_enable(Intercom* intercom) {
    mirt_check(intercom);
    intercom->error_handling_disabled = false;
}
