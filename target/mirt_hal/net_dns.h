// Name lookup for the device's outbound connections (over Wi-Fi only).
#pragma once

#include <cstdint>

typedef enum : uint8_t {
    MirtHalNetDnsOk = 0,
    MirtHalNetDnsNoLink = 1,    // Wi-Fi is not connected
    MirtHalNetDnsNotFound = 2,  // the name does not resolve
} MirtHalNetDnsStatus;

// Resolves `name` (a host name or a dotted IPv4 address) to an IPv4 address in host byte order.
MirtHalNetDnsStatus mirt_hal_net_dns_resolve(const char* name, uint32_t* address);
