// The "wifi" command: scan, connect (DHCP or static), disconnect and the connection information.
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "cli/cli.h"
#include "mirt/core/memmgr.h"
#include "mirt/core/record.h"
#include "wifi_i.h"
#include "wifi_settings.h"

namespace {

// Room for at most 20 networks per scan; wifi_scan hands this as max_count, so any further
// networks in the co-processor's answer are not shown.
constexpr size_t kScanMax = 20;

void print(PipeSide* pipe, const char* text) {
    pipe_send(pipe, text, strlen(text));
}

// Output goes through a 160-byte buffer, so a formatted line longer than 159 characters is cut
// short by vsnprintf and sent truncated.
void printf_pipe(PipeSide* pipe, const char* format, ...) __attribute__((format(printf, 2, 3)));
void printf_pipe(PipeSide* pipe, const char* format, ...) {
    char line[160];
    va_list args;
    va_start(args, format);
    vsnprintf(line, sizeof(line), format, args);
    va_end(args);
    print(pipe, line);
}

// Turns the service's status into its name, e.g. "Result: WifiStatusTimeout"; a status beyond the
// name table prints as "WifiStatusError".
void print_result(PipeSide* pipe, WifiStatus status) {
    printf_pipe(pipe, "Result: %s\r\n", wifi_status_name(status));
}

bool parse_ipv4(const MirtString* word, uint8_t out[4]) {
    return wifi_ipv4_parse(mirt_string_get_cstr(word), out);
}

// The results buffer is on the heap for the length of the blocking wifi_scan call and freed after
// the result line is printed.
void scan(PipeSide* pipe, Wifi* wifi) {
    auto* results = static_cast<WifiScanResult*>(mirt_malloc(sizeof(WifiScanResult) * kScanMax));
    size_t count = 0;
    const WifiStatus status = wifi_scan(wifi, results, &count, kScanMax);
    // The table is printed only on success; a refused or failed scan prints just the result line,
    // and wifi_scan has already set count to 0.
    if (status == WifiStatusOk) {
        printf_pipe(pipe, "%-33s %-16s %5s\r\n", "SSID", "Security", "RSSI");
        for (size_t i = 0; i < count; i++) {
            // The stored rssi is printed negated, so the column shows minus the stored value.
            printf_pipe(pipe, "%-33s %-16s %5d\r\n", results[i].ssid,
                        wifi_security_mode_name((WifiSecurityMode)results[i].security_mode),
                        -(int)results[i].rssi);
        }
    }
    print_result(pipe, status);
    mirt_free(results);
}

// connect <ssid> [passphrase [security]] [static <address> <netmask> <gateway>]
void connect(PipeSide* pipe, Wifi* wifi, MirtString* args) {
    // Three strings are allocated up front and every one is freed at the end on every path,
    // including the early break out of the parse loop.
    MirtString* ssid = mirt_string_alloc();
    MirtString* passphrase = mirt_string_alloc();
    MirtString* word = mirt_string_alloc();
    WifiIpConfig ip_config = {};
    ip_config.mgmt = WifiIpManagementDynamic;
    WifiSecurityMode security = WifiSecurityModeOpen;
    // The SSID may be quoted so that it can hold spaces; if it is missing, ok is false, the loop
    // is skipped and only the usage line is printed.
    bool ok = args_read_probably_quoted_string_and_trim(args, ssid);
    bool has_passphrase = false;
    while (ok && args_read_probably_quoted_string_and_trim(args, word)) {
        if (mirt_string_equal_str(word, "static")) {
            MirtString* parts[3] = {mirt_string_alloc(), mirt_string_alloc(), mirt_string_alloc()};
            ip_config.mgmt = WifiIpManagementStatic;
            // The three words are read first and then parsed in order; the && chain stops at the
            // first missing or bad one. Anything after the gateway is never read.
            ok = args_read_string_and_trim(args, parts[0]) &&
                 args_read_string_and_trim(args, parts[1]) &&
                 args_read_string_and_trim(args, parts[2]) &&
                 parse_ipv4(parts[0], ip_config.ip4.address) &&
                 parse_ipv4(parts[1], ip_config.ip4.mask) &&
                 parse_ipv4(parts[2], ip_config.ip4.gateway);
            for (MirtString* part : parts) mirt_string_free(part);
            if (!ok)
                print(pipe, "Bad static address, use: static <address> <netmask> <gateway>\r\n");
            break;
        }
        // A passphrase alone means WPA2. With no passphrase, security stays open and the
        // passphrase is the empty string.
        if (!has_passphrase) {
            mirt_string_set(passphrase, word);
            has_passphrase = true;
            security = WifiSecurityModeWpa2;
        } else if (!wifi_security_mode_from_name(mirt_string_get_cstr(word), &security)) {
            // A later word that is not a known security name (matched case-insensitively) fails
            // the whole command, and nothing is sent to the service.
            printf_pipe(pipe, "Unknown security: %s\r\n", mirt_string_get_cstr(word));
            ok = false;
        }
    }
    WifiCredentials credentials;
    // wifi_credentials_fill checks the lengths and refuses an empty SSID, so that case is caught
    // here too.
    if (ok && !wifi_credentials_fill(&credentials, mirt_string_get_cstr(ssid),
                                     mirt_string_get_cstr(passphrase), security)) {
        print(pipe,
              "Refused: the SSID must be 1 to 33 characters and the passphrase at most 63\r\n");
        ok = false;
    }
    if (ok) {
        print_result(pipe, wifi_connect(wifi, &credentials, &ip_config));
    } else if (mirt_string_size(ssid) == 0) {
        // The usage line is added only when no SSID was given; every other failure has already
        // printed its own message.
        print(pipe,
              "Usage: wifi connect <ssid> [passphrase [security]] [static <address> "
              "<netmask> <gateway>]\r\n");
    }
    mirt_string_free(word);
    mirt_string_free(passphrase);
    mirt_string_free(ssid);
}

void info(PipeSide* pipe, Wifi* wifi) {
    WifiInfo i;
    // Reads the service's current snapshot straight from the state object, so info works in every
    // state without waiting for a pending request.
    wifi_get_info(wifi, &i);
    const uint8_t* a = i.ip_config.ip4.address;
    const uint8_t* m = i.ip_config.ip4.mask;
    const uint8_t* g = i.ip_config.ip4.gateway;
    printf_pipe(pipe, "state: %s\r\n", wifi_state_name(i.state));
    printf_pipe(pipe, "ssid: %s\r\n", i.ssid);
    printf_pipe(pipe, "security: %s\r\n", wifi_security_mode_name(i.security_mode));
    printf_pipe(pipe, "bssid: %02X:%02X:%02X:%02X:%02X:%02X\r\n", i.bssid[0], i.bssid[1],
                i.bssid[2], i.bssid[3], i.bssid[4], i.bssid[5]);
    printf_pipe(pipe, "channel: %u\r\nrssi: %ld\r\n", i.channel, (long)i.rssi);
    // The address, mask and gateway are printed as held in the snapshot, whatever the state.
    printf_pipe(pipe, "ip: %s %u.%u.%u.%u/%u.%u.%u.%u gateway %u.%u.%u.%u\r\n",
                i.ip_config.mgmt == WifiIpManagementDynamic ? "dhcp" : "static", a[0], a[1], a[2],
                a[3], m[0], m[1], m[2], m[3], g[0], g[1], g[2], g[3]);
}

void usage(PipeSide* pipe) {
    print(pipe,
          "Usage:\r\n"
          "wifi <cmd> <args>\r\n"
          "Cmd list:\r\n"
          "\tscan\t - list the networks in reach\r\n"
          "\tconnect <ssid> [passphrase [security]] [static <address> <netmask> <gateway>]\r\n"
          "\tdisconnect\t - leave the network and forget it\r\n"
          "\tinfo\t - connection information\r\n");
}

// Runs with the Wi-Fi instance passed at registration as its context; a missing or unknown first
// word prints the command list.
void wifi_cli(PipeSide* pipe, MirtString* args, void* context) {
    auto* wifi = static_cast<Wifi*>(context);
    MirtString* command = mirt_string_alloc();
    args_read_string_and_trim(args, command);
    if (mirt_string_equal_str(command, "scan")) {
        scan(pipe, wifi);
    } else if (mirt_string_equal_str(command, "connect")) {
        connect(pipe, wifi, args);
    } else if (mirt_string_equal_str(command, "disconnect")) {
        print_result(pipe, wifi_disconnect(wifi));
    } else if (mirt_string_equal_str(command, "info")) {
        info(pipe, wifi);
    } else {
        usage(pipe);
    }
    mirt_string_free(command);
}

}  // namespace

void wifi_cli_register(Wifi* wifi) {
    auto* registry = static_cast<CliRegistry*>(mirt_record_open(RECORD_CLI));
    // Registered as parallel-safe with the service instance as context; each subcommand reaches
    // the service only through the blocking Wifi API.
    cli_registry_add_command(registry, "wifi", CliCommandFlagParallelSafe, wifi_cli, wifi);
    mirt_record_close(RECORD_CLI);
}
