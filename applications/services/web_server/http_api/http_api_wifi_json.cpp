// The Wi-Fi group's documents: the connect body in, the scan and status documents out.
#include <cjson/cJSON.h>

#include <cstdio>
#include <cstring>

#include "applications/services/web_server/http_api/http_api_wifi.h"
#include "applications/services/wifi/wifi_settings.h"
#include "mirt/core/base.h"

namespace {

// Indexed by WifiSecurityMode. "Unsupported" must sit at index WifiSecurityModeUnsupported, which
// parse_credentials uses as its search bound.
const char* const kSecurityNames[] = {"Open",     "WPA",  "WPA2",      "WEP",
                                      "WPA/WPA2", "WPA3", "WPA2/WPA3", "Unsupported"};
// Indexed by the WifiState values.
const char* const kStateNames[] = {"unknown",    "disconnected",  "connected",
                                   "connecting", "disconnecting", "reconnecting"};
// Indexed by the IP management and IP type values stored in WifiIpConfig.
const char* const kIpMethodNames[] = {"static", "dhcp"};
const char* const kIpTypeNames[] = {"ipv4", "ipv6"};

// Bounds-checks against the table's own length, so an out-of-range enum value never indexes past
// it.
template <size_t N>
const char* name_of(const char* const (&names)[N], size_t index, const char* fallback) {
    return index < N ? names[index] : fallback;
}

// A string member, or null when it is missing or not a string.
const char* string_member(const cJSON* object, const char* key) {
    const cJSON* item = cJSON_GetObjectItemCaseSensitive(object, key);
    return cJSON_IsString(item) ? item->valuestring : nullptr;
}

// Hex digits, dots and at least one colon: written as an IPv6 address.
bool looks_like_ipv6(const char* text) {
    // Only chooses between two error messages; an address is accepted only through
    // wifi_ipv4_parse.
    if (strchr(text, ':') == nullptr) return false;
    for (const char* p = text; *p != '\0'; p++) {
        const bool hex =
            (*p >= '0' && *p <= '9') || (*p >= 'a' && *p <= 'f') || (*p >= 'A' && *p <= 'F');
        if (!hex && *p != ':' && *p != '.') return false;
    }
    return true;
}

bool parse_address(const cJSON* ip_config, const char* key, uint8_t out[4], MirtString* error) {
    const char* text = string_member(ip_config, key);
    if (text == nullptr) {
        mirt_string_printf(error, "Key %s is missing", key);
        return false;
    }
    if (wifi_ipv4_parse(text, out)) return true;
    if (looks_like_ipv6(text)) {
        mirt_string_printf(error, "Address %s is not IPv4", text);
    } else {
        mirt_string_printf(error, "Unable to parse %s as a valid ip", text);
    }
    return false;
}

bool parse_ip_config(const cJSON* root, WifiIpConfig* ip_config, MirtString* error) {
    const cJSON* config = cJSON_GetObjectItemCaseSensitive(root, "ip_config");
    if (!cJSON_IsObject(config)) {
        mirt_string_printf(error, "%s is missing", "ip_config");
        return false;
    }
    const char* method = string_member(config, "ip_method");
    if (method == nullptr) {
        mirt_string_printf(error, "Key %s is missing", "ip_method");
        return false;
    }
    *ip_config = {};
    ip_config->type = WifiIpTypeV4;
    if (strcmp(method, "dhcp") == 0) {
        ip_config->mgmt = WifiIpManagementDynamic;
        return true;
    }
    if (strcmp(method, "static") != 0) {
        mirt_string_printf(error, "%s is not valid ip_method", method);
        return false;
    }
    // Reached only for "static". A "dhcp" config has already returned with zeroed addresses and
    // type IPv4.
    ip_config->mgmt = WifiIpManagementStatic;
    // A static configuration is IPv4 whatever "ip_type" says, but the key must be there.
    if (string_member(config, "ip_type") == nullptr) {
        mirt_string_printf(error, "Key %s is missing", "ip_type");
        return false;
    }
    // Stops at the first failing address and leaves its message in error.
    return parse_address(config, "address", ip_config->ip4.address, error) &&
           parse_address(config, "mask", ip_config->ip4.mask, error) &&
           parse_address(config, "gateway", ip_config->ip4.gateway, error);
}

bool parse_credentials(const cJSON* root, WifiCredentials* credentials, MirtString* error) {
    // All three keys must be strings before any is used, so security_name below is never null.
    static const char* const kRequired[] = {"ssid", "password", "security"};
    for (const char* key : kRequired) {
        if (string_member(root, key) == nullptr) {
            mirt_string_printf(error, "Key %s is missing", key);
            return false;
        }
    }
    const char* security_name = string_member(root, "security");
    size_t security = 0;
    // An exact, case-sensitive match against the table. The search stops before "Unsupported", so
    // that name is refused like any unknown one. Example: "WPA2" gives 2, and "wpa2" fails.
    while (security < WifiSecurityModeUnsupported &&
           strcmp(security_name, kSecurityNames[security]) != 0) {
        security++;
    }
    if (security == WifiSecurityModeUnsupported) {
        mirt_string_printf(error, "%s is not valid security mode", security_name);
        return false;
    }
    // Names and passwords that do not fit their fields are refused, never cut.
    if (!wifi_credentials_fill(credentials, string_member(root, "ssid"),
                               string_member(root, "password"), (WifiSecurityMode)security)) {
        mirt_string_set_str(error, "Bad Request");
        return false;
    }
    return true;
}

// Takes ownership of root and deletes it; a failed print yields "{}".
void print_json(cJSON* root, MirtString* out) {
    char* text = cJSON_Print(root);
    mirt_string_set_str(out, text != nullptr ? text : "{}");
    cJSON_free(text);
    cJSON_Delete(root);
}

void ipv4_text(const uint8_t address[4], char* out, size_t size) {
    snprintf(out, size, "%d.%d.%d.%d", address[0], address[1], address[2], address[3]);
}

// The global address as four 32-bit words (network order), each "upper:lower" in hex.
void ipv6_text(const uint8_t address[16], char* out, size_t size) {
    // Example: bytes 20 01 0D B8 00 00 ... give "2001:DB8:0:0:...". Eight groups with leading
    // zeros dropped fit the 48-byte buffer, and `used < size` stops once a truncated write has
    // filled it.
    size_t used = 0;
    for (size_t word = 0; word < 4 && used < size; word++) {
        const uint8_t* b = &address[word * 4];
        used += (size_t)snprintf(out + used, size - used, "%s%X:%X", word > 0 ? ":" : "",
                                 (unsigned)(b[0] << 8 | b[1]), (unsigned)(b[2] << 8 | b[3]));
    }
}

}  // namespace

const char* http_api_wifi_security_name(WifiSecurityMode mode) {
    return name_of(kSecurityNames, mode, "Unsupported");
}

const char* http_api_wifi_state_name(WifiState state) {
    return name_of(kStateNames, state, "unknown");
}

bool http_api_wifi_parse_connect(const char* body, size_t length, WifiCredentials* credentials,
                                 WifiIpConfig* ip_config, MirtString* error) {
    // Parses only `length` bytes, so the body need not be zero-terminated.
    cJSON* root = cJSON_ParseWithLength(body, length);
    bool ok = false;
    if (!cJSON_IsObject(root)) {
        mirt_string_set_str(error, "Bad Request");
    } else {
        // Credentials are checked first, so their error message wins when both parts are wrong.
        ok = parse_credentials(root, credentials, error) && parse_ip_config(root, ip_config, error);
    }
    // The body held the password: wipe the parsed copy before it goes back to the heap.
    const cJSON* password =
        cJSON_IsObject(root) ? cJSON_GetObjectItemCaseSensitive(root, "password") : nullptr;
    if (cJSON_IsString(password)) {
        volatile char* p = password->valuestring;
        while (*p != '\0') *p++ = '\0';
    }
    cJSON_Delete(root);
    return ok;
}

void http_api_wifi_networks_json(const WifiScanResult* results, size_t count, MirtString* out) {
    cJSON* root = cJSON_CreateObject();
    cJSON_AddNumberToObject(root, "count", (double)count);
    cJSON* networks = cJSON_AddArrayToObject(root, "networks");
    for (size_t i = 0; i < count; i++) {
        // The zeroed extra byte terminates an SSID that fills all WIFI_SSID_SIZE bytes.
        char ssid[WIFI_SSID_SIZE + 1] = {};
        memcpy(ssid, results[i].ssid, WIFI_SSID_SIZE);
        cJSON* network = cJSON_CreateObject();
        cJSON_AddStringToObject(network, "ssid", ssid);
        cJSON_AddStringToObject(
            network, "security",
            http_api_wifi_security_name((WifiSecurityMode)results[i].security_mode));
        cJSON_AddNumberToObject(network, "rssi", results[i].rssi);
        cJSON_AddItemToArray(networks, network);
    }
    print_json(root, out);
}

void http_api_wifi_status_json(const WifiInfo* info, MirtString* out) {
    cJSON* root = cJSON_CreateObject();
    cJSON_AddStringToObject(root, "state", http_api_wifi_state_name(info->state));
    if (info->state == WifiStateConnected) {
        char ssid[WIFI_SSID_SIZE + 1] = {};
        memcpy(ssid, info->ssid, WIFI_SSID_SIZE);
        cJSON_AddStringToObject(root, "ssid", ssid);
        cJSON_AddStringToObject(root, "security", http_api_wifi_security_name(info->security_mode));
        // Six two-digit groups and five colons make 17 characters, plus the terminator.
        char bssid[18];
        snprintf(bssid, sizeof(bssid), "%02X:%02X:%02X:%02X:%02X:%02X", info->bssid[0],
                 info->bssid[1], info->bssid[2], info->bssid[3], info->bssid[4], info->bssid[5]);
        cJSON_AddStringToObject(root, "bssid", bssid);
        cJSON_AddNumberToObject(root, "channel", info->channel);
        cJSON_AddNumberToObject(root, "rssi", info->rssi);
        const WifiIpConfig* ip = &info->ip_config;
        cJSON* config = cJSON_AddObjectToObject(root, "ip_config");
        // Out-of-range values are labelled "dhcp" and "ipv4".
        cJSON_AddStringToObject(config, "ip_method", name_of(kIpMethodNames, ip->mgmt, "dhcp"));
        cJSON_AddStringToObject(config, "ip_type", name_of(kIpTypeNames, ip->type, "ipv4"));
        char address[48];
        // For IPv6, only the global address is reported.
        if (ip->type == WifiIpTypeV6) {
            ipv6_text(ip->ip6.global, address, sizeof(address));
        } else {
            ipv4_text(ip->ip4.address, address, sizeof(address));
        }
        cJSON_AddStringToObject(config, "address", address);
    }
    print_json(root, out);
}
