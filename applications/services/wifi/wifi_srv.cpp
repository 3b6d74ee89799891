// The Wi-Fi service thread: one request at a time to the co-processor, its answers and reports,
// the stored network and the automatic (re)connect.
#include <cstring>

#include "mirt/core/check.h"
#include "mirt/core/log.h"
#include "mirt/core/memmgr.h"
#include "mirt/core/record.h"
#include "mirt/core/thread.h"
#include "wifi_i.h"
#include "wifi_settings.h"

namespace {

// One custom event bit says that api_message holds a new request.
constexpr uint32_t kEventRequest = 1u << 0;
// The bit a blocking caller waits on in its own event flag until complete sets it.
constexpr uint32_t kLockDone = 1u << 0;
// Up to 3 checked responses of 1016 bytes each can wait for the service thread.
constexpr uint32_t kResponseQueueDepth = 3;

// The state object holds a whole WifiInfo, so reading the state copies the full snapshot.
WifiState current_state(Wifi* wifi) {
    WifiInfo info;
    mirt_state_get(wifi->state, &info);
    return info.state;
}

// Hands `message` to the service thread. Blocking callers wait for the slot and the result; the
// service's own requests take the slot only when it is free at once.
bool submit(Wifi* wifi, const WifiMessage* message, bool blocking) {
    // api_semaphore has a single count and is the one request slot. It is taken here and given
    // back only in complete, so api_message is overwritten only when no request is pending. The
    // non-blocking form returns false when the slot is taken.
    if (mirt_semaphore_acquire(wifi->api_semaphore, blocking ? MirtWaitForever : 0) !=
        MirtStatusOk) {
        return false;
    }
    wifi->api_message = *message;
    mirt_event_loop_set_custom_event(wifi->event_loop, kEventRequest);
    return true;
}

// The status lives on the caller's stack, and the service writes it through message->status before
// setting the flag, so it is final when the wait ends. A blocking submit always gets the slot, so
// its result is not checked.
WifiStatus call(Wifi* wifi, WifiMessage* message) {
    mirt_check(wifi);
    WifiStatus status = WifiStatusError;
    message->status = &status;
    message->lock = mirt_event_flag_alloc();
    message->origin = WifiOriginUser;
    submit(wifi, message, true);
    mirt_event_flag_wait(message->lock, kLockDone, MirtFlagWaitAny, MirtWaitForever);
    mirt_event_flag_free(message->lock);
    return status;
}

// The order matters: the status is written, the lock is saved before the slot is zeroed, the
// waiter is woken, and only then is the slot released for the next submit. The service's own
// requests carry no status or lock, so for them only the slot is freed.
void complete(Wifi* wifi, WifiStatus status) {
    WifiMessage* message = &wifi->api_message;
    wifi->request_in_progress = false;
    if (message->status) *message->status = status;
    MirtEventFlag* lock = message->lock;
    memset(message, 0, sizeof(*message));
    if (lock) mirt_event_flag_set(lock, kLockDone);
    mirt_semaphore_release(wifi->api_semaphore);
}

void log_failure(uint8_t type, uint8_t status) {
    MIRT_LOG_E(WIFI_TAG, "Request type: %d failed with status: %d", type, status);
}

// The single request buffer is safe to reuse because only one request is pending at a time.
void send_request(Wifi* wifi, WifiRequestType type, const WifiCredentials* credentials) {
    wifi_request_build(wifi->request, type, credentials);
    intercom_tx(wifi->intercom_ch_control, wifi->request, WIFI_REQUEST_SIZE, MirtWaitForever);
}

bool is_terminated(const char* field, size_t size) {
    return memchr(field, 0, size) != nullptr;
}

// An automatic connect never waits. If a caller holds the slot, the retry timer tries again after
// the current delay, and the delay is not doubled.
void connect_stored(Wifi* wifi, const WifiCredentials* credentials, const WifiIpConfig* ip_config) {
    WifiMessage message = {};
    message.request_type = WifiRequestTypeConnect;
    message.connect.credentials = *credentials;
    message.connect.ip_config = *ip_config;
    message.origin = WifiOriginAuto;
    if (!submit(wifi, &message, false)) {
        // A caller's request is in flight: try again later.
        mirt_event_loop_timer_start(wifi->retry_timer, wifi->retry_delay_ms);
    }
}

// Runs only when still Disconnected. It reloads the file each time, so a forgotten network (empty
// SSID) or new settings stop or change the retries.
void on_retry(void* context) {
    auto* wifi = static_cast<Wifi*>(context);
    if (current_state(wifi) != WifiStateDisconnected) return;
    WifiCredentials credentials;
    WifiIpConfig ip_config;
    if (!wifi_settings_load(&credentials, &ip_config) || credentials.ssid[0] == '\0') return;
    connect_stored(wifi, &credentials, &ip_config);
}

// The timer uses the current delay, then the delay doubles up to 16000 ms: 2000, 4000, 8000,
// 16000, 16000. A successful connect puts it back to 2000.
void schedule_retry(Wifi* wifi) {
    MIRT_LOG_W(WIFI_TAG, "Retrying in %lu ms", (unsigned long)wifi->retry_delay_ms);
    mirt_event_loop_timer_start(wifi->retry_timer, wifi->retry_delay_ms);
    wifi->retry_delay_ms =
        wifi->retry_delay_ms * 2 > WIFI_RETRY_MAX_MS ? WIFI_RETRY_MAX_MS : wifi->retry_delay_ms * 2;
}

// Writes all-zero settings, which forgets the stored network.
void save_defaults() {
    WifiCredentials credentials;
    WifiIpConfig ip_config;
    wifi_settings_defaults(&credentials, &ip_config);
    if (!wifi_settings_save(&credentials, &ip_config))
        MIRT_LOG_E(WIFI_TAG, "Failed to save settings");
}

// Pended after Init succeeds. A missing or unreadable file is replaced by defaults on disk, and
// with no SSID nothing is joined.
void apply_settings(void* context) {
    auto* wifi = static_cast<Wifi*>(context);
    WifiCredentials credentials;
    WifiIpConfig ip_config;
    if (!wifi_settings_load(&credentials, &ip_config)) {
        MIRT_LOG_W(WIFI_TAG, "Failed to load settings, using defaults");
        wifi_settings_defaults(&credentials, &ip_config);
        save_defaults();
    }
    if (credentials.ssid[0] == '\0') {
        MIRT_LOG_I(WIFI_TAG, "No SSID specified");
        return;
    }
    connect_stored(wifi, &credentials, &ip_config);
}

void log_connection(const char* ssid, const WifiIpConfig* ip) {
    MIRT_LOG_I(WIFI_TAG,
               "Connection success\r\n\tSSID:\t\t%s\r\n\tIPv4 address:\t%hhu.%hhu.%hhu.%hhu", ssid,
               ip->ip4.address[0], ip->ip4.address[1], ip->ip4.address[2], ip->ip4.address[3]);
}

// refusal is written in every case, but it is used only when the request is not allowed. Init runs
// only from Unknown, scan and connect need Disconnected, and disconnect and backend info need
// Connected or Reconnecting.
bool request_allowed(WifiRequestType type, WifiState state, WifiStatus* refusal) {
    switch (type) {
        case WifiRequestTypeInit:
            *refusal = WifiStatusError;
            return state == WifiStateUnknown;
        case WifiRequestTypeScan:
            *refusal = WifiStatusScanNotPossible;
            return state == WifiStateDisconnected;
        case WifiRequestTypeConnect:
            *refusal = WifiStatusAlreadyConnected;
            return state == WifiStateDisconnected;
        case WifiRequestTypeDisconnect:
            *refusal = WifiStatusAlreadyDisconnected;
            return state == WifiStateConnected || state == WifiStateReconnecting;
        case WifiRequestTypeBackendInfo:
            *refusal = WifiStatusError;
            return state == WifiStateConnected || state == WifiStateReconnecting;
    }
    *refusal = WifiStatusError;
    return false;
}

// Runs on the service thread for the custom event. A refused request is completed at once and
// never reaches the co-processor. Any other request is marked in progress and stays pending until
// its answer arrives in on_response.
void on_request(uint32_t, void* context) {
    auto* wifi = static_cast<Wifi*>(context);
    WifiMessage* message = &wifi->api_message;
    WifiStatus refusal = WifiStatusError;
    if (!request_allowed(message->request_type, current_state(wifi), &refusal)) {
        log_failure(message->request_type, refusal);
        complete(wifi, refusal);
        return;
    }
    wifi->request_in_progress = true;
    switch (message->request_type) {
        case WifiRequestTypeConnect: {
            const WifiCredentials* c = &message->connect.credentials;
            // The credentials come from callers unchecked, so the SSID and passphrase must each
            // hold a terminator within their field, the SSID must not be empty, and only IPv4 is
            // accepted.
            if (!is_terminated(c->ssid, sizeof(c->ssid)) || c->ssid[0] == '\0' ||
                !is_terminated(c->passphrase, sizeof(c->passphrase)) ||
                message->connect.ip_config.type != WifiIpTypeV4) {
                log_failure(message->request_type, WifiStatusError);
                complete(wifi, WifiStatusError);
                return;
            }
            // Stopping the timer keeps an automatic attempt from racing a join or leave that is
            // already under way.
            mirt_event_loop_timer_stop(wifi->retry_timer);
            wifi_state_transition(wifi, WifiStateConnecting, nullptr);
            MIRT_LOG_I(WIFI_TAG, "Connecting to \"%s\"", c->ssid);
            send_request(wifi, WifiRequestTypeConnect, c);
            return;
        }
        case WifiRequestTypeDisconnect:
            mirt_event_loop_timer_stop(wifi->retry_timer);
            wifi_state_transition(wifi, WifiStateDisconnecting, nullptr);
            break;
        default:
            break;
    }
    send_request(wifi, message->request_type, nullptr);
}

// An automatic join keeps the stored network and retries with backoff. A caller's join that fails
// authentication forgets it, and other failures leave the file as it is.
void on_connect_failed(Wifi* wifi, WifiStatus status) {
    wifi_state_transition(wifi, WifiStateDisconnected, nullptr);
    if (wifi->api_message.origin == WifiOriginAuto) {
        // The stored network stays: the router may come back.
        schedule_retry(wifi);
    } else if (status == WifiStatusAuthenticationFailed) {
        save_defaults();
    }
}

// wifi_netif_up can block the service thread for up to dhcp_timeout_ms. The settings saved are the
// ones requested, not the leased addresses, so a DHCP network is stored as DHCP.
void on_connect_ok(Wifi* wifi) {
    WifiMessage* message = &wifi->api_message;
    if (!wifi_netif_up(wifi, &message->connect.ip_config)) {
        // No address: leave the network so that both sides agree, then fail the join.
        wifi->dhcp_abort = true;
        // The connect request stays in progress, and the Disconnect's answer then completes it
        // with WifiStatusTimeout in on_response.
        send_request(wifi, WifiRequestTypeDisconnect, nullptr);
        return;
    }
    WifiInfo record = {};
    memcpy(record.ssid, message->connect.credentials.ssid, sizeof(record.ssid));
    record.security_mode = (WifiSecurityMode)message->connect.credentials.security_mode;
    wifi_netif_read_config(wifi, &record.ip_config);
    wifi_state_transition(wifi, WifiStateConnected, &record);
    if (!wifi_settings_save(&message->connect.credentials, &message->connect.ip_config))
        MIRT_LOG_E(WIFI_TAG, "Failed to save settings");
    log_connection(record.ssid, &record.ip_config);
    wifi->retry_delay_ms = WIFI_RETRY_FIRST_MS;
    complete(wifi, WifiStatusOk);
}

// Handles both a solicited backend info answer and an unsolicited report. A state byte above
// Reconnecting is dropped before anything changes.
void on_backend_report(Wifi* wifi, const WifiResponse* response) {
    WifiBackendInfo report;
    wifi_response_backend_info(response, &report);
    if (report.state > WifiBackendStateReconnecting) {
        MIRT_LOG_E(WIFI_TAG, "Backend report with state %d dropped", report.state);
        return;
    }
    WifiInfo info;
    mirt_state_get(wifi->state, &info);
    // Only three pairs change the state: Connected with reconnecting, Reconnecting with connected,
    // and Reconnecting with disconnected. Any other pair only refreshes the link figures below.
    if (info.state == WifiStateConnected && report.state == WifiBackendStateReconnecting) {
        MIRT_LOG_W(WIFI_TAG, "Disconnected from \"%s\", trying to reconnect", info.ssid);
        wifi_netif_down(wifi);
        wifi_state_transition(wifi, WifiStateReconnecting, nullptr);
    } else if (info.state == WifiStateReconnecting && report.state == WifiBackendStateConnected) {
        MIRT_LOG_I(WIFI_TAG, "Reconnected to \"%s\"", info.ssid);
        // The addresses are requested again with the configuration held before the drop;
        // read_config left mgmt Dynamic for a lease, so DHCP runs again.
        if (wifi_netif_up(wifi, &info.ip_config)) {
            WifiInfo record = info;
            wifi_netif_read_config(wifi, &record.ip_config);
            wifi_state_transition(wifi, WifiStateConnected, &record);
            log_connection(info.ssid, &record.ip_config);
        } else {
            // Without an address the state stays Reconnecting, which request_allowed accepts for
            // an internal Disconnect, offered to the slot without waiting.
            WifiMessage message = {};
            message.request_type = WifiRequestTypeDisconnect;
            message.origin = WifiOriginInternal;
            submit(wifi, &message, false);
        }
    } else if (info.state == WifiStateReconnecting &&
               report.state == WifiBackendStateDisconnected) {
        wifi_state_transition(wifi, WifiStateDisconnected, nullptr);
        // The network stays stored: look for it again.
        schedule_retry(wifi);
    }
    // The bssid, channel and rssi are refreshed on every report, whatever the state, with the
    // snapshot held exclusively while it is written.
    auto* current = static_cast<WifiInfo*>(mirt_state_acquire(wifi->state));
    memcpy(current->bssid, report.bssid, sizeof(current->bssid));
    current->channel = report.channel;
    current->rssi = report.rssi;
    mirt_state_release(wifi->state);
}

// Sorts each queued response. Backend reports go to on_backend_report. A Disconnect during
// dhcp_abort ends a failed join. An answer to the pending request completes it. Anything else is
// dropped.
void on_response(Wifi* wifi, const WifiResponse* response) {
    const auto type = (WifiRequestType)response->data[0];
    const auto status = (WifiStatus)response->data[1];
    WifiMessage* message = &wifi->api_message;
    const bool answers = wifi->request_in_progress && type == message->request_type;
    // A backend info message that answers no pending request, or arrives while a failed join is
    // leaving, is treated as a report and does not complete anything.
    if (type == WifiRequestTypeBackendInfo && !(answers && !wifi->dhcp_abort)) {
        on_backend_report(wifi, response);
        return;
    }
    // The Disconnect's own status is ignored here. The join moves from Connecting to Disconnected
    // as a timeout, and the pending connect's origin still decides between retry and keeping the
    // settings.
    if (wifi->dhcp_abort && wifi->request_in_progress && type == WifiRequestTypeDisconnect) {
        wifi->dhcp_abort = false;
        on_connect_failed(wifi, WifiStatusTimeout);
        complete(wifi, WifiStatusTimeout);
        return;
    }
    if (!answers) {
        MIRT_LOG_E(WIFI_TAG, "Response type %d without its request dropped", type);
        return;
    }
    if (status != WifiStatusOk) {
        log_failure(type, status);
        if (type == WifiRequestTypeConnect) on_connect_failed(wifi, status);
        // A failed leave still ends in Disconnected.
        if (type == WifiRequestTypeDisconnect)
            wifi_state_transition(wifi, WifiStateDisconnected, nullptr);
        complete(wifi, status);
        return;
    }
    switch (type) {
        case WifiRequestTypeInit: {
            uint8_t mac[6];
            wifi_response_hw_address(response, mac);
            wifi_netif_init(wifi, mac);
            wifi_state_transition(wifi, WifiStateDisconnected, nullptr);
            // The callback is pended, so it runs after complete below has freed the slot, letting
            // connect_stored take it without waiting.
            mirt_event_loop_pend_callback(wifi->event_loop, apply_settings, wifi);
            break;
        }
        case WifiRequestTypeScan:
            *message->scan.count =
                wifi_response_scan(response, message->scan.results, message->scan.max_count);
            break;
        case WifiRequestTypeConnect:
            on_connect_ok(wifi);
            // on_connect_ok completes the request itself or leaves it pending for the DHCP abort,
            // so the complete below must not run.
            return;
        case WifiRequestTypeDisconnect:
            wifi_netif_down(wifi);
            wifi_state_transition(wifi, WifiStateDisconnected, nullptr);
            // A caller's disconnect forgets the stored network. The internal one after a failed
            // re-lease keeps it and retries.
            if (message->origin == WifiOriginUser) {
                save_defaults();
            } else {
                schedule_retry(wifi);  // the service left on its own: the network stays stored
            }
            break;
        case WifiRequestTypeBackendInfo:
            on_backend_report(wifi, response);
            break;
    }
    complete(wifi, WifiStatusOk);
}

void on_response_queue(MirtEventLoopObject*, void* context) {
    auto* wifi = static_cast<Wifi*>(context);
    // One zeroed heap buffer of 1016 bytes is reused for every queued message. The queue is
    // drained until empty, so none waits for a later event.
    WifiResponse* response = mirt_new_zeroed<WifiResponse>();
    while (mirt_message_queue_get(wifi->response_queue, response, 0) == MirtStatusOk) {
        on_response(wifi, response);
    }
    mirt_free(response);
}

// Link receive thread: only checked, complete messages reach the queue.
void on_control(const uint8_t* data, size_t size, void* context) {
    auto* wifi = static_cast<Wifi*>(context);
    switch (wifi_response_check(data, size)) {
        case WifiResponseCheckOk:
            // Waits without limit when all 3 queue slots are full, holding up the link receive
            // thread until the service thread drains the queue.
            mirt_message_queue_put(wifi->response_queue, data, MirtWaitForever);
            return;
        case WifiResponseCheckBadLength:
            MIRT_LOG_E(WIFI_TAG, "Control message of %u bytes dropped", (unsigned)size);
            return;
        case WifiResponseCheckBadType:
            MIRT_LOG_E(WIFI_TAG, "Control message of type %d dropped", data[0]);
            return;
        case WifiResponseCheckBadStatus:
            MIRT_LOG_E(WIFI_TAG, "Control message with status %d dropped", data[1]);
            return;
    }
}

// Runs on its own small thread, so the service thread goes on to its event loop without waiting
// for the CLI registration.
int32_t register_cli(void* context) {
    wifi_cli_register(static_cast<Wifi*>(context));
    return 0;
}

// The thread frees itself once it stops.
void on_registration_thread_state(MirtThread* thread, MirtThreadState state, void*) {
    if (state == MirtThreadStateStopped) mirt_thread_free(thread);
}

}  // namespace

// The slot semaphore starts free with 1 count, and the DHCP semaphore starts empty. Both channels
// are open before Init is submitted so its answer can be received. Init is handled only once the
// event loop runs. The loop is not expected to return, so its end crashes.
int32_t wifi_srv(void*) {
    Wifi* wifi = mirt_new_zeroed<Wifi>();
    wifi->event_loop = mirt_event_loop_alloc();
    wifi->response_queue = mirt_message_queue_alloc(kResponseQueueDepth, sizeof(WifiResponse));
    wifi->api_semaphore = mirt_semaphore_alloc(1, 1);
    wifi->dhcp_semaphore = mirt_semaphore_alloc(1, 0);
    wifi->state = mirt_state_alloc(sizeof(WifiInfo));
    wifi->retry_timer =
        mirt_event_loop_timer_alloc(wifi->event_loop, on_retry, MirtEventLoopTimerTypeOnce, wifi);
    wifi->retry_delay_ms = WIFI_RETRY_FIRST_MS;
    wifi->dhcp_timeout_ms = WIFI_DHCP_TIMEOUT_MS;
    wifi->intercom = static_cast<Intercom*>(mirt_record_open(INTERCOM_RECORD));
    mirt_event_loop_set_custom_event_callback(wifi->event_loop, on_request, wifi);
    mirt_event_loop_subscribe_message_queue(wifi->event_loop, wifi->response_queue,
                                            MirtEventLoopEventIn, on_response_queue, wifi);
    wifi->intercom_ch_control =
        intercom_channel_open(wifi->intercom, IntercomChannelIdWifiControl, on_control, wifi);
    wifi->intercom_ch_data =
        intercom_channel_open(wifi->intercom, IntercomChannelIdWifiData, wifi_netif_on_data, wifi);
    WifiMessage init = {};
    init.request_type = WifiRequestTypeInit;
    init.origin = WifiOriginInternal;
    // The slot is free at this point, so the non-blocking submit takes it.
    submit(wifi, &init, false);
    mirt_record_create(RECORD_WIFI, wifi);
    MirtThread* registration = mirt_thread_alloc_ex("WifiCliReg", 1024, register_cli, wifi);
    mirt_thread_set_state_callback(registration, on_registration_thread_state);
    mirt_thread_start(registration);
    mirt_event_loop_run(wifi->event_loop);
    mirt_crash("WifiSrv loop ended");
}

// count is zeroed before the request, so a refused scan reports 0 networks.
WifiStatus wifi_scan(Wifi* instance, WifiScanResult* results, size_t* count, size_t max_count) {
    mirt_check(results && count);
    WifiMessage message = {};
    message.request_type = WifiRequestTypeScan;
    message.scan = {results, count, max_count};
    *count = 0;
    return call(instance, &message);
}

// The credentials and configuration are copied into the message and again into the service's slot.
// The caller blocks until the join completes, including any DHCP wait.
WifiStatus wifi_connect(Wifi* instance, const WifiCredentials* credentials,
                        const WifiIpConfig* ip_config) {
    mirt_check(credentials && ip_config);
    WifiMessage message = {};
    message.request_type = WifiRequestTypeConnect;
    message.connect.credentials = *credentials;
    message.connect.ip_config = *ip_config;
    return call(instance, &message);
}

WifiStatus wifi_disconnect(Wifi* instance) {
    WifiMessage message = {};
    message.request_type = WifiRequestTypeDisconnect;
    return call(instance, &message);
}

// Reads the snapshot directly without going through the request slot, so it never waits on a
// pending request and always reports WifiStatusOk.
WifiStatus wifi_get_info(Wifi* instance, WifiInfo* info) {
    mirt_check(instance && info);
    mirt_state_get(instance->state, info);
    return WifiStatusOk;
}

MirtState* wifi_get_state(Wifi* instance) {
    mirt_check(instance);
    return instance->state;
}
