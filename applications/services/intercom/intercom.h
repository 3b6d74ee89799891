// The co-processor intercom: the one data path to the network co-processor. One serial link with
// fixed 1024-byte frames, multiplexed into 11 channels, each usable once both sides announced
// it. The service "IntercomSrv" owns the link and creates the record "intercom".
#pragma once

#include <cstddef>
#include <cstdint>

#include "mirt/core/pubsub.h"

typedef enum : uint8_t {
    IntercomChannelIdInput = 0,
    IntercomChannelIdWifiControl = 1,
    IntercomChannelIdWifiData = 2,
    IntercomChannelIdStatusLights = 3,
    IntercomChannelIdCli = 4,
    IntercomChannelIdBle = 5,
    IntercomChannelIdCryptoBackup = 6,
    IntercomChannelIdTlsCrypto = 7,
    IntercomChannelIdMatter = 8,
    IntercomChannelIdDebug = 9,
    IntercomChannelIdMeta = 10,
    IntercomChannelIdCount = 11,
} IntercomChannelId;

typedef enum {
    IntercomEventTypeError = 0,
    IntercomEventTypeSyncStateChanged = 1,
} IntercomEventType;

typedef enum {
    IntercomErrorSync = 0,
    IntercomErrorFraming = 1,
    IntercomErrorTransmit = 2,
} IntercomError;

// Published on the link's hub: `message` for Error, `is_in_sync` for SyncStateChanged.
typedef struct {
    IntercomEventType type;
    const char* message;
    bool is_in_sync;
} IntercomEvent;

typedef struct Intercom Intercom;
typedef struct IntercomChannel IntercomChannel;

// Runs in the link's receive thread; the data is valid only during the call.
typedef void (*IntercomRxCallback)(const uint8_t* data, size_t data_size, void* context);

constexpr const char* INTERCOM_RECORD = "intercom";

// Service entry (thread "IntercomSrv").
int32_t intercom_srv(void* context);

// Opens channel `id` (0..9) and announces it to the peer. `callback` may be null for a channel
// that only sends; a context without a callback is a programming error.
IntercomChannel* intercom_channel_open(Intercom* intercom, IntercomChannelId id,
                                       IntercomRxCallback callback, void* context);

// Sends `size` (> 0) bytes as one or more frames. Returns `size`, fewer when the time-out ran
// out, 0 when the peer did not announce the channel in time. MirtWaitForever waits without limit.
size_t intercom_tx(IntercomChannel* channel, const void* data, size_t size, uint32_t timeout_ms);

// Link state events (IntercomEvent).
MirtPubSub* intercom_get_pubsub(Intercom* intercom);

// While disabled, link errors are only logged (the co-processor sits in its bootloader).
void intercom_error_handling_disable(Intercom* intercom);
void intercom_error_handling_enable(Intercom* intercom);

// "Input", "Wifi", ... "Meta"; "Unknown" for any other id.
const char* intercom_channel_name(uint8_t id);
