/*
 * Reads and writes the Wi-Fi settings file as JSON through cJSON and the storage record.
 * wifi_settings_load reads the whole file and hands the text to wifi_settings_parse. That function
 * builds the credentials and IP configuration in locals and copies them out only when the whole
 * tree checks out. wifi_settings_save prints the settings with wifi_settings_print and rewrites
 * the file. wifi_ipv4_parse serves both the file's addresses and the command line's static
 * addresses.
 */
#include "wifi_settings.h"

#include <cjson/cJSON.h>

#include <cstdio>
#include <cstring>

#include "applications/services/storage/storage.h"
#include "mirt/core/memmgr.h"
#include "mirt/core/record.h"

namespace {

constexpr const char* kSettingsPath = "/data/settings.json";
// A larger file is not read and counts as unreadable.
constexpr uint64_t kMaxFileSize = 4096;

// A missing key gives a null item, which cJSON_IsString rejects, so this also covers absent
// addresses.
bool parse_ipv4(const cJSON* item, uint8_t out[4]) {
    return cJSON_IsString(item) && wifi_ipv4_parse(item->valuestring, out);
}

// Copies `item`'s text into a field of `size` bytes; false when it does not fit whole.
bool copy_text(const cJSON* item, char* field, size_t size) {
    if (!cJSON_IsString(item) || strlen(item->valuestring) >= size) return false;
    strcpy(field, item->valuestring);
    return true;
}

void add_ipv4(cJSON* object, const char* key, const uint8_t address[4]) {
    char text[16];
    snprintf(text, sizeof(text), "%hhu.%hhu.%hhu.%hhu", address[0], address[1], address[2],
             address[3]);
    cJSON_AddStringToObject(object, key, text);
}

// Writes nothing unless every check passes. The results are built in c and config and copied out
// together at the end, so a failing file cannot leave the outputs half filled.
bool parse_tree(const cJSON* root, WifiCredentials* credentials, WifiIpConfig* ip_config) {
    const cJSON* version = cJSON_GetObjectItemCaseSensitive(root, "version");
    // The version must be the number 0 itself; a string "0" or the number 1 is refused.
    if (!cJSON_IsNumber(version) || version->valuedouble != 0) return false;
    const cJSON* creds = cJSON_GetObjectItemCaseSensitive(root, "credentials");
    const cJSON* ip = cJSON_GetObjectItemCaseSensitive(root, "ip");
    if (!cJSON_IsObject(creds) || !cJSON_IsObject(ip)) return false;

    WifiCredentials c = {};
    const cJSON* security = cJSON_GetObjectItemCaseSensitive(creds, "security");
    WifiSecurityMode mode = WifiSecurityModeOpen;
    // The security name is read before the SSID because it decides whether a "psk" is required.
    if (!cJSON_IsString(security) || !wifi_security_mode_from_name(security->valuestring, &mode))
        return false;
    c.security_mode = mode;
    if (!copy_text(cJSON_GetObjectItemCaseSensitive(creds, "ssid"), c.ssid, sizeof(c.ssid)))
        return false;
    // An open network needs no "psk", and its passphrase stays all zeros.
    if (mode != WifiSecurityModeOpen && !copy_text(cJSON_GetObjectItemCaseSensitive(creds, "psk"),
                                                   c.passphrase, sizeof(c.passphrase))) {
        return false;
    }

    // The file's "ip" must always say type "v4" and mgmt "dhcp" or "static". Only "static" needs a
    // "settings" object with all three addresses.
    WifiIpConfig config = {};
    const cJSON* type = cJSON_GetObjectItemCaseSensitive(ip, "type");
    const cJSON* mgmt = cJSON_GetObjectItemCaseSensitive(ip, "mgmt");
    if (!cJSON_IsString(type) || !cJSON_IsString(mgmt)) return false;
    if (strcmp(type->valuestring, "v4") != 0) return false;  // IPv6 is not supported
    config.type = WifiIpTypeV4;
    if (strcmp(mgmt->valuestring, "dhcp") == 0) {
        config.mgmt = WifiIpManagementDynamic;
    } else if (strcmp(mgmt->valuestring, "static") == 0) {
        config.mgmt = WifiIpManagementStatic;
        const cJSON* settings = cJSON_GetObjectItemCaseSensitive(ip, "settings");
        if (!cJSON_IsObject(settings) ||
            !parse_ipv4(cJSON_GetObjectItemCaseSensitive(settings, "address"),
                        config.ip4.address) ||
            !parse_ipv4(cJSON_GetObjectItemCaseSensitive(settings, "netmask"), config.ip4.mask) ||
            !parse_ipv4(cJSON_GetObjectItemCaseSensitive(settings, "gateway"),
                        config.ip4.gateway)) {
            return false;
        }
    } else {
        return false;
    }
    *credentials = c;
    *ip_config = config;
    return true;
}

}  // namespace

bool wifi_ipv4_parse(const char* text, uint8_t out[4]) {
    unsigned values[4];
    char tail = 0;
    if (sscanf(text, "%u.%u.%u.%u%c", &values[0], &values[1], &values[2], &values[3], &tail) != 4)
        return false;
    // out can be partly written before a later number is refused, so callers must not rely on it
    // after false.
    for (int i = 0; i < 4; i++) {
        if (values[i] > 255) return false;
        out[i] = (uint8_t)values[i];
    }
    return true;
}

// All zeros: an empty SSID, which the service reads as no stored network.
void wifi_settings_defaults(WifiCredentials* credentials, WifiIpConfig* ip_config) {
    memset(credentials, 0, sizeof(*credentials));
    memset(ip_config, 0, sizeof(*ip_config));
}

// The parsed tree is freed on every path; cJSON_Delete accepts the null root left by text that is
// not JSON.
bool wifi_settings_parse(const char* text, WifiCredentials* credentials, WifiIpConfig* ip_config) {
    cJSON* root = cJSON_Parse(text);
    const bool ok = cJSON_IsObject(root) && parse_tree(root, credentials, ip_config);
    cJSON_Delete(root);
    return ok;
}

// The SSID and passphrase are copied into zeroed local buffers one byte short of the field, so a
// field with no terminator still prints as bounded text.
void wifi_settings_print(const WifiCredentials* credentials, const WifiIpConfig* ip_config,
                         MirtString* out) {
    cJSON* root = cJSON_CreateObject();
    cJSON_AddNumberToObject(root, "version", 0);
    cJSON* creds = cJSON_AddObjectToObject(root, "credentials");
    char ssid[WIFI_SSID_SIZE] = {};
    strncpy(ssid, credentials->ssid, sizeof(ssid) - 1);
    cJSON_AddStringToObject(creds, "ssid", ssid);
    const auto mode = (WifiSecurityMode)credentials->security_mode;
    if (mode != WifiSecurityModeOpen) {
        char psk[WIFI_PASSPHRASE_SIZE] = {};
        strncpy(psk, credentials->passphrase, sizeof(psk) - 1);
        cJSON_AddStringToObject(creds, "psk", psk);
    }
    cJSON_AddStringToObject(creds, "security", wifi_security_mode_name(mode));
    cJSON* ip = cJSON_AddObjectToObject(root, "ip");
    cJSON_AddStringToObject(ip, "type", "v4");
    cJSON_AddStringToObject(ip, "mgmt",
                            ip_config->mgmt == WifiIpManagementDynamic ? "dhcp" : "static");
    if (ip_config->mgmt == WifiIpManagementStatic) {
        cJSON* settings = cJSON_AddObjectToObject(ip, "settings");
        add_ipv4(settings, "address", ip_config->ip4.address);
        add_ipv4(settings, "netmask", ip_config->ip4.mask);
        add_ipv4(settings, "gateway", ip_config->ip4.gateway);
    }
    // If printing fails, out becomes the empty string, which wifi_settings_save would then write
    // as an empty file.
    char* printed = cJSON_Print(root);
    mirt_string_set_str(out, printed ? printed : "");
    cJSON_free(printed);
    cJSON_Delete(root);
}

// Any failure returns false: no file, a size of 0 or over 4096 bytes, a short read, or text that
// does not parse. The outputs are written only on success.
bool wifi_settings_load(WifiCredentials* credentials, WifiIpConfig* ip_config) {
    Storage* storage = static_cast<Storage*>(mirt_record_open(RECORD_STORAGE));
    File* file = storage_file_alloc(storage);
    bool ok = false;
    if (storage_file_open(file, kSettingsPath, FSAM_READ, FSOM_OPEN_EXISTING)) {
        const uint64_t size = storage_file_size(file);
        if (size > 0 && size <= kMaxFileSize) {
            char* text = static_cast<char*>(mirt_malloc((size_t)size + 1));
            ok = storage_file_read(file, text, (size_t)size) == size &&
                 wifi_settings_parse(text, credentials, ip_config);
            mirt_free(text);
        }
    }
    storage_file_free(file);
    mirt_record_close(RECORD_STORAGE);
    return ok;
}

bool wifi_settings_save(const WifiCredentials* credentials, const WifiIpConfig* ip_config) {
    MirtString* text = mirt_string_alloc();
    wifi_settings_print(credentials, ip_config, text);
    Storage* storage = static_cast<Storage*>(mirt_record_open(RECORD_STORAGE));
    File* file = storage_file_alloc(storage);
    const size_t size = mirt_string_size(text);
    // CREATE_ALWAYS replaces the whole file. The chain stops at the first failure, so a failed
    // open skips both the write and the close.
    const bool ok = storage_file_open(file, kSettingsPath, FSAM_WRITE, FSOM_CREATE_ALWAYS) &&
                    storage_file_write(file, mirt_string_get_cstr(text), size) == size &&
                    storage_file_close(file);
    storage_file_free(file);
    mirt_record_close(RECORD_STORAGE);
    mirt_string_free(text);
    return ok;
}
