// The device's Wi-Fi interface: addresses, up and down, and the lease exchange with the
// co-processor on the data channel ({1, mac} asks, {2, address, mask, gateway} answers, {3}
// releases).
#include <cstring>

#include "mirt/core/log.h"
#include "wifi_i.h"

namespace {
// The first byte of every data-channel message is its kind.
constexpr uint8_t kLeaseRequest = 1;
constexpr uint8_t kLease = 2;
constexpr uint8_t kLeaseRelease = 3;
// A lease message is 13 bytes: the kind byte, then 4 bytes each of address, mask and gateway.
constexpr size_t kLeaseSize = 13;
}  // namespace

void wifi_netif_init(Wifi* wifi, const uint8_t mac[6]) {
    WifiNetif* netif = &wifi->netif;
    memcpy(netif->mac, mac, 6);
    memset(netif->address, 0, 4);
    memset(netif->mask, 0, 4);
    memset(netif->gateway, 0, 4);
    netif->up = false;
    netif->initialised = true;
}

// Runs on the link receive thread. It writes the addresses only while wifi_netif_up is waiting,
// and it wakes that wait through dhcp_semaphore.
void wifi_netif_on_data(const uint8_t* data, size_t size, void* context) {
    auto* wifi = static_cast<Wifi*>(context);
    if (size != kLeaseSize || data[0] != kLease) {
        MIRT_LOG_E(WIFI_TAG, "Data message of %u bytes dropped", (unsigned)size);
        return;
    }
    bool wanted = true;
    // The flag is taken atomically, so only one lease per request is stored. An answer arriving
    // after the wait gave up, or after wifi_netif_down, finds the flag already false and is
    // ignored.
    if (!wifi->netif.lease_wanted.compare_exchange_strong(wanted, false)) return;  // late answer
    memcpy(wifi->netif.address, data + 1, 4);
    memcpy(wifi->netif.mask, data + 5, 4);
    memcpy(wifi->netif.gateway, data + 9, 4);
    mirt_semaphore_release(wifi->dhcp_semaphore);
}

// A static configuration is applied at once. DHCP blocks the caller (the service thread) for up to
// dhcp_timeout_ms while it waits for the co-processor's lease.
bool wifi_netif_up(Wifi* wifi, const WifiIpConfig* ip_config) {
    WifiNetif* netif = &wifi->netif;
    if (ip_config->mgmt == WifiIpManagementStatic) {
        memcpy(netif->address, ip_config->ip4.address, 4);
        memcpy(netif->mask, ip_config->ip4.mask, 4);
        memcpy(netif->gateway, ip_config->ip4.gateway, 4);
        netif->dhcp = false;
        netif->up = true;
        return true;
    }
    netif->dhcp = true;
    MIRT_LOG_I(WIFI_TAG, "Waiting for IP configuration");
    // Empties the semaphore first so that a release left from an earlier lease cannot end this
    // wait early.
    while (mirt_semaphore_acquire(wifi->dhcp_semaphore, 0) == MirtStatusOk) {
    }
    // The flag is set before the request is sent, so an answer that arrives at once is accepted.
    netif->lease_wanted = true;
    uint8_t request[7] = {kLeaseRequest};
    memcpy(request + 1, netif->mac, 6);
    intercom_tx(wifi->intercom_ch_data, request, sizeof(request), wifi->dhcp_timeout_ms);
    // On timeout, whoever clears lease_wanted first wins. If this thread clears it, no lease was
    // stored and the join fails. If the receive thread already cleared it, the lease is stored and
    // its release is coming, so the wait is finished without a limit.
    if (mirt_semaphore_acquire(wifi->dhcp_semaphore, wifi->dhcp_timeout_ms) != MirtStatusOk) {
        bool wanted = true;
        if (netif->lease_wanted.compare_exchange_strong(wanted, false)) {
            MIRT_LOG_E(WIFI_TAG, "Failed to receive IP configuration");
            return false;
        }
        // The lease came just as the wait ended.
        mirt_semaphore_acquire(wifi->dhcp_semaphore, MirtWaitForever);
    }
    netif->up = true;
    return true;
}

void wifi_netif_down(Wifi* wifi) {
    WifiNetif* netif = &wifi->netif;
    // Cleared first so that a lease arriving during or after the shutdown is ignored.
    netif->lease_wanted = false;
    // Only a DHCP interface that is up sends the one-byte release; the send waits at most 1000 ms.
    if (netif->up && netif->dhcp) {
        const uint8_t release = kLeaseRelease;
        intercom_tx(wifi->intercom_ch_data, &release, 1, 1000);
    }
    netif->up = false;
    memset(netif->address, 0, 4);
    memset(netif->mask, 0, 4);
    memset(netif->gateway, 0, 4);
}

// Rebuilds a configuration from the interface's current addresses. For DHCP these are the leased
// ones, and the management type follows the dhcp flag from the last wifi_netif_up.
void wifi_netif_read_config(Wifi* wifi, WifiIpConfig* ip_config) {
    memset(ip_config, 0, sizeof(*ip_config));
    ip_config->type = WifiIpTypeV4;
    ip_config->mgmt = wifi->netif.dhcp ? WifiIpManagementDynamic : WifiIpManagementStatic;
    memcpy(ip_config->ip4.address, wifi->netif.address, 4);
    memcpy(ip_config->ip4.mask, wifi->netif.mask, 4);
    memcpy(ip_config->ip4.gateway, wifi->netif.gateway, 4);
}
