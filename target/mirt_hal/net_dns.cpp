#include "mirt_hal/net_dns.h"

#include <arpa/inet.h>

#include "board/uplink.h"
#include "board/wifi_link.h"
#include "mirt/core/check.h"

// Needs a Wi-Fi link even for a dotted IPv4 literal, which is parsed locally; any other name goes
// to the uplink resolver.
MirtHalNetDnsStatus mirt_hal_net_dns_resolve(const char* name, uint32_t* address) {
    mirt_check(name && address);
    if (!board_wifi_connected()) return MirtHalNetDnsNoLink;
    in_addr numeric{};
    if (inet_pton(AF_INET, name, &numeric) == 1) {
        *address = ntohl(numeric.s_addr);
        return MirtHalNetDnsOk;
    }
    return uplink_resolve(name, address) ? MirtHalNetDnsOk : MirtHalNetDnsNotFound;
}
