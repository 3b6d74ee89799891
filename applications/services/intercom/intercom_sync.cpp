// Byte-level synchronisation of the link: both sides exchange the two leader sequences while the
// frame receiver is paused.
#include "intercom_i.h"
#include "mirt/core/check.h"
#include "mirt/core/kernel.h"
#include "mirt/core/log.h"
#include "mirt_hal/gpio_917.h"

namespace {

typedef struct {
    uint8_t leader;
    uint32_t interval;  // ms
    bool repeat_leader;
} IntercomSyncSequence;

const IntercomSyncSequence intercom_sync_sequences[] = {
    {0x55, 5, true},
    {0xAA, 1, false},
};

constexpr uint32_t kSequenceTimeoutMs = 1000;
constexpr uint32_t kLeaderTxTimeoutMs = 10;
constexpr uint32_t kSettleMs = 100;

bool run_sequence(Intercom* intercom, const IntercomSyncSequence& sequence) {
    const uint32_t start = mirt_get_tick();
    bool sending = true;
    while (mirt_get_tick() - start < kSequenceTimeoutMs) {
        if (sending) {
            if (!mirt_hal_serial_tx(intercom->serial, &sequence.leader, 1, kLeaderTxTimeoutMs)) {
                return false;
            }
            sending = sequence.repeat_leader;
        }
        if (mirt_hal_serial_rx_available(intercom->serial) > 0) {
            uint8_t byte = 0;
            mirt_hal_serial_rx(intercom->serial, &byte, 1);
            if (byte == sequence.leader) return true;
        }
        mirt_delay_ms(sequence.interval);
    }
    return false;
}

// Interrupt: the peer pulsed the request line. Disarmed until the next successful sync.
void on_peer_request_irq(void* context) {
    auto* intercom = static_cast<Intercom*>(context);
    mirt_hal_gpio_917_irq_disarm();
    mirt_event_loop_set_custom_event(intercom->event_loop, INTERCOM_EVENT_RESYNC);
}

// Pauses or resumes the frame receiver and waits for its acknowledgement.
void rx_thread_request(Intercom* intercom, uint32_t flag) {
    mirt_thread_flags_set(mirt_thread_get_id(intercom->rx_thread), flag);
    mirt_check(mirt_semaphore_acquire(intercom->sync_semaphore, MirtWaitForever) == MirtStatusOk);
}

}  // namespace

void intercom_publish_sync_state(Intercom* intercom, bool in_sync) {
    intercom->is_in_sync = in_sync;
    MIRT_LOG_I(INTERCOM_TAG, "Link %s", in_sync ? "in sync" : "out of sync");
    IntercomEvent event = {IntercomEventTypeSyncStateChanged, nullptr, in_sync};
    mirt_pubsub_publish(intercom->pubsub, &event);
}

bool intercom_try_sync(Intercom* intercom, bool tx_frame_held) {
    if (!tx_frame_held) {
        const MirtStatus status = mirt_semaphore_acquire(intercom->tx_semaphore, 0);
        // Before the first sync the frame was never free; afterwards nothing may be in flight.
        if (intercom->is_initial_sync_done) {
            mirt_check(status == MirtStatusOk);
        } else {
            mirt_check(status == MirtStatusErrorResource);
        }
    }
    rx_thread_request(intercom, INTERCOM_RX_FLAG_PAUSE);
    bool synced = true;
    for (const IntercomSyncSequence& sequence : intercom_sync_sequences) {
        if (!run_sequence(intercom, sequence)) {
            synced = false;
            break;
        }
    }
    if (synced) {
        mirt_hal_gpio_917_irq_arm(on_peer_request_irq, intercom);
        mirt_hal_serial_clear(intercom->serial);
        intercom_publish_sync_state(intercom, true);
        intercom->is_initial_sync_done = true;
        mirt_delay_ms(kSettleMs);
        mirt_semaphore_release(intercom->tx_semaphore);
    } else if (intercom->is_initial_sync_done) {
        intercom_error_handler(intercom, IntercomErrorSync);
        // Error handling disabled: the link stays usable for whoever holds the peer now.
        mirt_semaphore_release(intercom->tx_semaphore);
    }
    rx_thread_request(intercom, INTERCOM_RX_FLAG_RESUME);
    return synced;
}
