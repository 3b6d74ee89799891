// Channels: opening and announcing, transmission from any thread, the Meta channel's readiness
// reports, and the channel names used in log lines.
#include <algorithm>

#include "intercom_i.h"
#include "mirt/core/check.h"
#include "mirt/core/kernel.h"
#include "mirt/core/log.h"

namespace {

// Indexed by channel id, so the order must match IntercomChannelId and there must be
// IntercomChannelIdCount names.
const char* const intercom_channel_names[IntercomChannelIdCount] = {
    "Input",        "Wifi",      "WifiData", "StatusLights", "Cli",  "Ble",
    "CryptoBackup", "TlsCrypto", "Matter",   "Debug",        "Meta",
};

// Remaining part of a time-out that began at `start`. Example: a 100 ms time-out after 30 ms
// leaves 70; after 120 ms it leaves 0. MirtWaitForever passes through unchanged.
uint32_t time_left(uint32_t start, uint32_t timeout) {
    if (timeout == MirtWaitForever) return MirtWaitForever;
    const uint32_t elapsed = mirt_get_tick() - start;
    return elapsed >= timeout ? 0 : timeout - elapsed;
}

}  // namespace

const char* intercom_channel_name(uint8_t id) {
    return id < IntercomChannelIdCount ? intercom_channel_names[id] : "Unknown";
}

// Marks a channel as announced by the peer. The READY flag it sets is what intercom_tx waits for,
// and nothing here clears it.
void intercom_meta_rx(const uint8_t* data, size_t size, void* context) {
    auto* intercom = static_cast<Intercom*>(context);
    // Anything else comes only from a peer that breaks the link's contract: dropped.
    if (size != 2 || data[0] != IntercomMetaTypeChannelReady || data[1] >= IntercomChannelIdMeta) {
        MIRT_LOG_E(INTERCOM_CHANNEL_TAG, "Invalid meta frame dropped (size %u)", (unsigned)size);
        return;
    }
    MIRT_LOG_D(INTERCOM_CHANNEL_TAG, "OTHER side ready: %s", intercom_channel_name(data[1]));
    mirt_event_flag_set(intercom->handles[data[1]].flags, INTERCOM_CHANNEL_READY);
}

// The receive callback is installed before the announcement goes out, so the peer cannot reach the
// channel before it has a callback. Holding tx_semaphore serializes use of the one shared tx_frame
// with intercom_tx.
IntercomChannel* intercom_channel_open(Intercom* intercom, IntercomChannelId id,
                                       IntercomRxCallback callback, void* context) {
    mirt_check(intercom);
    mirt_check(id < IntercomChannelIdMeta);
    mirt_check(callback || !context);
    IntercomChannel* channel = &intercom->handles[id];
    intercom_channel_set_rx(channel, callback, context);

    mirt_check(mirt_semaphore_acquire(intercom->tx_semaphore, MirtWaitForever) == MirtStatusOk);
    const uint8_t meta[2] = {IntercomMetaTypeChannelReady, (uint8_t)id};
    intercom_frame_fill(&intercom->tx_frame, IntercomChannelIdMeta, meta, sizeof(meta));
    intercom_request_tx(intercom);
    MIRT_LOG_D(INTERCOM_CHANNEL_TAG, "THIS side ready: %s", intercom_channel_name(id));
    return channel;
}

// The wait leaves READY set, so later sends pass at once. The time spent waiting comes out of the
// same time-out. Each frame takes tx_semaphore with the time still left, so a partial count is
// returned when it runs out. Example: 2.5 × INTERCOM_FRAME_DATA_SIZE bytes go as three frames.
size_t intercom_tx(IntercomChannel* channel, const void* data, size_t size, uint32_t timeout_ms) {
    mirt_check(channel && data && size > 0);
    Intercom* intercom = channel->intercom;
    const uint32_t start = mirt_get_tick();
    const uint32_t ready = mirt_event_flag_wait(channel->flags, INTERCOM_CHANNEL_READY,
                                                MirtFlagWaitAny | MirtFlagNoClear, timeout_ms);
    if (ready & MirtFlagError) return 0;

    const auto* bytes = static_cast<const uint8_t*>(data);
    // The channel id is the handle's index in `handles`.
    const uint8_t id = (uint8_t)(channel - intercom->handles);
    size_t sent = 0;
    while (sent < size) {
        if (mirt_semaphore_acquire(intercom->tx_semaphore, time_left(start, timeout_ms)) !=
            MirtStatusOk) {
            return sent;
        }
        const size_t chunk = std::min(size - sent, INTERCOM_FRAME_DATA_SIZE);
        intercom_frame_fill(&intercom->tx_frame, id, bytes + sent, chunk);
        intercom_request_tx(intercom);
        sent += chunk;
    }
    return sent;
}
