// The Wi-Fi service's settings file "/data/settings.json": version 0, the stored network's
// credentials and its IP configuration, rewritten whole on every save.
#pragma once

#include "mirt/core/string.h"
#include "wifi.h"

// Parses the file's text; false (outputs untouched) when the version is not 0, a key is missing,
// a name is outside its table, a text is too long to store whole, or an address is not four
// numbers of 0 to 255. IPv6 settings are refused.
bool wifi_settings_parse(const char* text, WifiCredentials* credentials, WifiIpConfig* ip_config);
// The file's text for these settings (formatted JSON); "psk" only for a secured network.
void wifi_settings_print(const WifiCredentials* credentials, const WifiIpConfig* ip_config,
                         MirtString* out);
// "%hhu.%hhu.%hhu.%hhu" with each number 0 to 255 and nothing after it.
bool wifi_ipv4_parse(const char* text, uint8_t out[4]);
void wifi_settings_defaults(WifiCredentials* credentials, WifiIpConfig* ip_config);

// On the service thread: read or write the file.
bool wifi_settings_load(WifiCredentials* credentials, WifiIpConfig* ip_config);
bool wifi_settings_save(const WifiCredentials* credentials, const WifiIpConfig* ip_config);
