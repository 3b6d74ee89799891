// Link errors: reported for ever to the hub (the supervisor acts on them), or only logged while
// the co-processor is in its bootloader.
#include "intercom_i.h"
#include "mirt/core/kernel.h"
#include "mirt/core/log.h"

namespace {

// Logs the channel and size, then all 1019 payload bytes, used or not, as hex rows of 32 ("XX "
// each), then the check value; rows go out through mirt_log_tx as raw text.
void dump_frame(const IntercomFrame* frame) {
    mirt_log_print_format(MirtLogLevelError, INTERCOM_TAG,
                          "chan : %hhu\r\nsize : %hu\r\ndata : ", frame->channel_id,
                          (unsigned short)frame->data_size);
    // Room for one row: 32 × 3 characters, "\r\n" and the terminator, 99 bytes in all.
    char line[32 * 3 + 3];
    size_t used = 0;
    for (size_t i = 0; i < INTERCOM_FRAME_DATA_SIZE; i++) {
        used += (size_t)snprintf(line + used, sizeof(line) - used, "%02X ", frame->data[i]);
        // A row is flushed after every 32nd byte and after the last one; 1019 = 31 × 32 + 27, so
        // the last row holds 27 bytes and gets no line break of its own.
        if ((i + 1) % 32 == 0 || i + 1 == INTERCOM_FRAME_DATA_SIZE) {
            if ((i + 1) % 32 == 0)
                used += (size_t)snprintf(line + used, sizeof(line) - used, "\r\n");
            mirt_log_tx(reinterpret_cast<const uint8_t*>(line), used);
            used = 0;
        }
    }
    char check[24];
    const int n = snprintf(check, sizeof(check), "\r\ncheck: 0x%04X", (unsigned)frame->check);
    mirt_log_tx(reinterpret_cast<const uint8_t*>(check), (size_t)n);
    mirt_log_puts("\r\n");
}

// Picks the text to report; for a framing error it first dumps rx_frame, which still holds the
// failed bytes because the receiver re-arms only after the handler returns.
const char* error_message(Intercom* intercom, IntercomError error) {
    switch (error) {
        case IntercomErrorSync:
            return "Externally requested sync failed";
        case IntercomErrorFraming:
            dump_frame(&intercom->rx_frame);
            return "Corrupted frame received";
        case IntercomErrorTransmit:
            return "Other side has died";
    }
    return "Unknown error";
}

}  // namespace

// Unless error handling is disabled this never returns: it marks the link out of sync once, then
// publishes an error event and logs the message every INTERCOM_ERROR_REPEAT_MS for ever, so the
// calling thread stops here.
void intercom_error_handler(Intercom* intercom, IntercomError error) {
    if (intercom->error_handling_disabled) {
        MIRT_LOG_E(INTERCOM_TAG, "Intercom error in disabled state: %d", (int)error);
        return;
    }
    const char* message = error_message(intercom, error);
    // Published only when the link was in sync, so the out-of-sync event always precedes the first
    // error event.
    if (intercom->is_in_sync) intercom_publish_sync_state(intercom, false);
    for (;;) {
        IntercomEvent event = {IntercomEventTypeError, message, false};
        mirt_pubsub_publish(intercom->pubsub, &event);
        MIRT_LOG_E(INTERCOM_TAG, "%s", message);
        mirt_delay_ms(INTERCOM_ERROR_REPEAT_MS);
    }
}
