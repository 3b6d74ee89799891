// Names of the service's enumerations and the credential helper.
#include <strings.h>

#include <cstring>

#include "wifi.h"

namespace {

// The position in each table is the enum value, so the order here must match WifiSecurityMode,
// WifiState and WifiStatus.
const char* const kSecurityNames[] = {"open",           "wpa",  "wpa2",           "wep",
                                      "wpa_wpa2_mixed", "wpa3", "wpa3_transition"};
const char* const kStateNames[] = {"WifiStateUnknown",       "WifiStateDisconnected",
                                   "WifiStateConnected",     "WifiStateConnecting",
                                   "WifiStateDisconnecting", "WifiStateReconnecting"};
const char* const kStatusNames[] = {"WifiStatusOk",
                                    "WifiStatusError",
                                    "WifiStatusTimeout",
                                    "WifiStatusAlreadyConnected",
                                    "WifiStatusAlreadyDisconnected",
                                    "WifiStatusScanNotPossible",
                                    "WifiStatusAccessPointNotFound",
                                    "WifiStatusAuthenticationFailed"};

// Picks names[index] when index lies inside the table and the fallback otherwise, so a value read
// from the co-processor or a file can never index past the end.
template <size_t N>
const char* name_of(const char* const (&names)[N], size_t index, const char* fallback) {
    return index < N ? names[index] : fallback;
}

}  // namespace

// A mode beyond the seven names gives "unsupported".
const char* wifi_security_mode_name(WifiSecurityMode mode) {
    return name_of(kSecurityNames, mode, "unsupported");
}

// The reverse of wifi_security_mode_name: the table index becomes the mode. *mode is written only
// on a match, so on false the caller's value stays as it was.
bool wifi_security_mode_from_name(const char* name, WifiSecurityMode* mode) {
    for (size_t i = 0; i < sizeof(kSecurityNames) / sizeof(kSecurityNames[0]); i++) {
        // The match ignores case, so "WPA2" and "wpa2" both give the same mode.
        if (strcasecmp(name, kSecurityNames[i]) == 0) {
            *mode = (WifiSecurityMode)i;
            return true;
        }
    }
    return false;
}

const char* wifi_state_name(WifiState state) {
    return name_of(kStateNames, state, "WifiStateUnknown");
}

const char* wifi_status_name(WifiStatus status) {
    return name_of(kStatusNames, status, "WifiStatusError");
}

// On false, credentials is left untouched. A null passphrase counts as empty.
bool wifi_credentials_fill(WifiCredentials* credentials, const char* ssid, const char* passphrase,
                           WifiSecurityMode security) {
    const size_t ssid_length = strlen(ssid);
    const size_t passphrase_length = passphrase ? strlen(passphrase) : 0;
    // The lengths must leave a byte for the terminator: an SSID needs 1 to WIFI_SSID_SIZE - 1
    // characters and a passphrase at most WIFI_PASSPHRASE_SIZE - 1.
    if (ssid_length == 0 || ssid_length >= WIFI_SSID_SIZE ||
        passphrase_length >= WIFI_PASSPHRASE_SIZE) {
        return false;
    }
    // Zeroing first leaves both fields terminated and padded with zeros after the copied text.
    memset(credentials, 0, sizeof(*credentials));
    memcpy(credentials->ssid, ssid, ssid_length);
    if (passphrase) memcpy(credentials->passphrase, passphrase, passphrase_length);
    credentials->security_mode = security;
    return true;
}
