// The Wi-Fi service's instance and its request slot (service thread only unless noted).
#pragma once

#include <atomic>

#include "applications/services/intercom/intercom.h"
#include "mirt/core/event_flag.h"
#include "mirt/core/event_loop.h"
#include "mirt/core/event_loop_timer.h"
#include "mirt/core/message_queue.h"
#include "mirt/core/semaphore.h"
#include "wifi.h"
#include "wifi_protocol.h"

#define WIFI_TAG "WifiSrv"

typedef enum : uint8_t {
    WifiOriginUser = 0,      // a blocking API call
    WifiOriginAuto = 1,      // the service's own connect to the stored network
    WifiOriginInternal = 2,  // start-up Init, reconnect-failure disconnect
} WifiOrigin;

typedef struct {
    WifiRequestType request_type;
    WifiStatus* status;
    union {
        struct {
            WifiCredentials credentials;
            WifiIpConfig ip_config;
        } connect;
        struct {
            WifiScanResult* results;
            size_t* count;
            size_t max_count;
        } scan;
        struct {
            WifiInfo* info;
        } info;
    };
    MirtEventFlag* lock;
    WifiOrigin origin;
} WifiMessage;

// The stand-in of the IP interface: the host's stack carries the packets, this keeps the
// interface's addresses and asks the co-processor for a lease over the data channel.
typedef struct {
    uint8_t mac[6];
    bool initialised;
    bool up;
    bool dhcp;
    uint8_t address[4];
    uint8_t mask[4];
    uint8_t gateway[4];
    std::atomic<bool> lease_wanted;  // the data channel's receive thread may store a lease
} WifiNetif;

struct Wifi {
    MirtEventLoop* event_loop;
    MirtMessageQueue* response_queue;
    MirtSemaphore* api_semaphore;
    MirtSemaphore* dhcp_semaphore;
    MirtState* state;
    Intercom* intercom;
    IntercomChannel* intercom_ch_control;
    IntercomChannel* intercom_ch_data;
    WifiNetif netif;
    WifiMessage api_message;
    uint8_t request[WIFI_REQUEST_SIZE];
    bool request_in_progress;
    bool dhcp_abort;  // a join whose address never came: the co-processor is leaving too
    MirtEventLoopTimer* retry_timer;
    uint32_t retry_delay_ms;
    uint32_t dhcp_timeout_ms;
};

constexpr uint32_t WIFI_DHCP_TIMEOUT_MS = 30000;
constexpr uint32_t WIFI_RETRY_FIRST_MS = 2000;
constexpr uint32_t WIFI_RETRY_MAX_MS = 16000;

// wifi_state.cpp: moves the state, crashing on a transition the table does not allow.
void wifi_state_transition(Wifi* wifi, WifiState to, const WifiInfo* record);

// wifi_netif.cpp
void wifi_netif_init(Wifi* wifi, const uint8_t mac[6]);
bool wifi_netif_up(Wifi* wifi, const WifiIpConfig* ip_config);
void wifi_netif_down(Wifi* wifi);
void wifi_netif_read_config(Wifi* wifi, WifiIpConfig* ip_config);
// Data channel receive callback (link receive thread).
void wifi_netif_on_data(const uint8_t* data, size_t size, void* context);

// wifi_cli.cpp
void wifi_cli_register(Wifi* wifi);
