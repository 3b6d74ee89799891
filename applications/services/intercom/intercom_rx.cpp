// The receive thread "IntercomRxSrv": one whole frame per DMA transfer, handed to its channel's
// callback in arrival order.
#include "intercom_i.h"
#include "mirt/core/check.h"
#include "mirt/core/log.h"

namespace {

// rx_armed is set before the DMA starts so a completion interrupt firing right after the start
// still finds it set; a failed start clears it and crashes.
void arm(Intercom* intercom) {
    intercom->rx_armed = true;
    if (!mirt_hal_serial_dma_rx_start(intercom->serial,
                                      reinterpret_cast<uint8_t*>(&intercom->rx_frame),
                                      INTERCOM_FRAME_SIZE)) {
        intercom->rx_armed = false;
        mirt_crash("Intercom receive DMA busy");
    }
}

// Clearing rx_armed before the stop means a completion interrupt raised meanwhile is swallowed and
// posts no stale frame flag.
void disarm(Intercom* intercom) {
    intercom->rx_armed = false;
    mirt_hal_serial_dma_rx_stop(intercom->serial);
}

}  // namespace

// Unknown channels and channels without a callback drop the frame yet count as valid, raising no
// framing error. The callback runs on the receive thread with a pointer into the frame, which is
// overwritten once the thread re-arms.
bool intercom_rx_dispatch(Intercom* intercom, const IntercomFrame* frame) {
    if (!intercom_frame_is_valid(frame)) return false;
    if (frame->channel_id >= IntercomChannelIdCount) {
        MIRT_LOG_W(INTERCOM_TAG, "Frame for unknown channel %u dropped", frame->channel_id);
        return true;
    }
    const IntercomChannel* channel = &intercom->handles[frame->channel_id];
    const IntercomRxCallback callback = channel->rx_callback.load(std::memory_order_acquire);
    if (callback) {
        callback(frame->data, frame->data_size,
                 channel->callback_context.load(std::memory_order_relaxed));
    }
    return true;
}

// Waits for flags from the completion interrupt and from the sync code; each pause and resume is
// acknowledged on sync_semaphore so the waiting sync code knows the receiver is idle or running
// again.
int32_t intercom_rx_thread(void* context) {
    auto* intercom = static_cast<Intercom*>(context);
    bool receiving = false;
    for (;;) {
        const uint32_t flags = mirt_thread_flags_wait(
            INTERCOM_RX_FLAG_FRAME | INTERCOM_RX_FLAG_PAUSE | INTERCOM_RX_FLAG_RESUME,
            MirtFlagWaitAny, MirtWaitForever);
        mirt_check(!(flags & MirtFlagError));
        // A frame flag seen while paused is left over from before the pause and is ignored.
        if ((flags & INTERCOM_RX_FLAG_FRAME) && receiving) {
            if (!intercom_rx_dispatch(intercom, &intercom->rx_frame)) {
                // With error handling enabled this never returns and the receiver stops here;
                // otherwise the bad frame is dropped and receiving goes on.
                intercom_error_handler(intercom, IntercomErrorFraming);
            }
            // Re-armed only after dispatch, since the DMA writes into the same rx_frame the
            // callback reads.
            arm(intercom);
        }
        if (flags & INTERCOM_RX_FLAG_PAUSE) {
            disarm(intercom);
            receiving = false;
            mirt_semaphore_release(intercom->sync_semaphore);
        }
        if (flags & INTERCOM_RX_FLAG_RESUME) {
            // A resume while already receiving keeps the running transfer instead of restarting
            // it.
            if (!receiving) arm(intercom);
            receiving = true;
            mirt_semaphore_release(intercom->sync_semaphore);
        }
    }
}
