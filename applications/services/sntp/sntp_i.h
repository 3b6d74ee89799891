// The network-time service's instance (service thread only unless noted).
#pragma once

#include <atomic>

#include "mirt/core/event_flag.h"
#include "mirt/core/event_loop.h"
#include "mirt/core/event_loop_timer.h"
#include "mirt/core/message_queue.h"
#include "sntp.h"

#define SNTP_TAG "SntpSvc"
#define SNTP_SETTINGS_TAG "SntpSettings"
#define SNTP_UPDATE_TAG "SntpTimeUpdate"

typedef enum : uint8_t {
    SntpMessageTypeGetSettings = 0,
    SntpMessageTypeSetSettings = 1,
} SntpMessageType;

typedef struct {
    SntpMessageType type;
    MirtEventFlag* lock;
    bool* result;
    SntpSettings* settings;
} SntpMessage;

struct Sntp {
    MirtEventLoop* event_loop;
    MirtEventLoopTimer* timer;
    MirtMessageQueue* message_queue;
    SntpSettings settings;
    SntpState state;
    bool is_time_update_ongoing;
    std::atomic<int32_t> timezone_offset;  // read by any thread
    std::atomic<uint8_t> wifi_state;       // the last Wi-Fi state seen (Wi-Fi thread writes)
    uint32_t update_timeout_ms;
};

constexpr uint32_t SNTP_UPDATE_TIMEOUT_MS = 30000;
constexpr uint32_t SNTP_POLL_MS = 1000;

// Custom events of the service loop.
constexpr uint32_t SNTP_EVENT_UPDATE_OK = 1u << 0;
constexpr uint32_t SNTP_EVENT_UPDATE_FAILED = 1u << 1;
constexpr uint32_t SNTP_EVENT_WIFI_CONNECTED = 1u << 2;

// sntp_settings.cpp
bool sntp_settings_load(SntpSettings* settings);
// False when a value was refused or the file could not be written.
bool sntp_settings_save(const SntpSettings* settings);
bool sntp_settings_valid(const SntpSettings* settings);
void sntp_settings_defaults(SntpSettings* settings);

// sntp_update.cpp: starts the update thread with a copy of the settings; it reports
// SNTP_EVENT_UPDATE_OK or SNTP_EVENT_UPDATE_FAILED to the service loop and frees itself.
void sntp_update_start(Sntp* sntp);
// One exchange with the server and the clock update; the update thread's body.
bool sntp_update_run(const SntpSettings* settings, uint32_t timeout_ms);
