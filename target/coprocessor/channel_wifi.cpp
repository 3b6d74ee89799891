/*
 * Models the co-processor's Wi-Fi radio: a list of offered networks and a link that is idle,
 * joined or lost. Fixed-size requests arrive through on_frame and get fixed-size responses; lease
 * requests arrive through on_data and are answered on channel 2. Route calls edit the list, which
 * is saved after each change, and can force a link loss. A worker thread wakes every 100 ms, or
 * when notified, to rejoin or give up lost links. mutex_ guards all state, and each link change is
 * copied to the board's Wi-Fi flag.
 */
#include "coprocessor/channel_wifi.h"

#include <cjson/cJSON.h>

#include <algorithm>
#include <chrono>
#include <cstring>

#include "board/board.h"
#include "board/wifi_link.h"

namespace coprocessor {

namespace {

constexpr size_t kRequestSize = 100;
constexpr size_t kResponseSize = 1016;
// One byte more than the longest name of 33 characters, to leave room for the terminator in a
// request's field; set_network keeps names below this size.
constexpr size_t kSsidSize = 34;
// The same rule for passphrases: 63 characters at most.
constexpr size_t kPassphraseSize = 64;
constexpr size_t kScanCapacity = 28;
// A scan answer holds 28 entries of 36 bytes plus one count byte, 1009 bytes in all. That fits in
// the 1012 payload bytes a response carries after its 4-byte header.
constexpr size_t kScanResultSize = 36;
constexpr uint64_t kGiveUpMs = 60000;  // a lost link is given up after this long
constexpr uint64_t kWorkerPollMs = 100;
constexpr const char* kNetworksFile = "wifi_networks.json";
constexpr uint8_t kMac[6] = {0x02, 0x44, 0x52, 0x56, 0x4B, 0x01};

enum RequestType : uint8_t { kInit = 0, kScan = 1, kConnect = 2, kDisconnect = 3, kInfo = 4 };
enum Status : uint8_t {
    kOk = 0,
    kError = 1,
    kTimeout = 2,
    kAlreadyConnected = 3,
    kAlreadyDisconnected = 4,
    kNotFound = 6,
    kAuthFailed = 7,
};
enum BackendState : uint8_t { kBackendDisconnected = 0, kBackendConnected = 1, kReconnecting = 2 };
enum DataType : uint8_t { kLeaseRequest = 1, kLease = 2, kLeaseRelease = 3 };

// A network's security is its index in this list, and that index is also the byte sent in scan
// results. Names not listed are refused by set_network and ignored by load.
const char* const kSecurityNames[] = {"open",           "wpa",  "wpa2",           "wep",
                                      "wpa_wpa2_mixed", "wpa3", "wpa3_transition"};

// Uses the steady clock, so drop deadlines and give-up times do not move when the wall clock is
// changed.
uint64_t now_ms() {
    return (uint64_t)std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// A stable made-up BSSID per network name.
void bssid_of(const std::string& ssid, uint8_t* out) {
    // The name is hashed byte by byte into 32 bits, and the hash fills the last four BSSID bytes
    // after two fixed ones. The same name therefore always gives the same BSSID, across runs too.
    uint32_t hash = 2166136261u;
    for (char c : ssid) hash = (hash ^ (uint8_t)c) * 16777619u;
    const uint8_t bssid[6] = {
        0x0A,         0x0B, (uint8_t)(hash >> 24), (uint8_t)(hash >> 16), (uint8_t)(hash >> 8),
        (uint8_t)hash};
    memcpy(out, bssid, 6);
}

void put_be32(uint8_t* out, uint32_t value) {
    out[0] = (uint8_t)(value >> 24);
    out[1] = (uint8_t)(value >> 16);
    out[2] = (uint8_t)(value >> 8);
    out[3] = (uint8_t)value;
}

// A fixed-size text field of a request: the text up to its terminator, or false when the field
// has none.
bool field_text(const uint8_t* field, size_t size, std::string* out) {
    // Example: a 34-byte ssid field holding "Lab" and then zeros gives "Lab". Thirty-four non-zero
    // bytes give false, and the connect is answered with kError.
    const void* end = memchr(field, 0, size);
    if (!end) return false;
    out->assign(reinterpret_cast<const char*>(field), static_cast<const uint8_t*>(end) - field);
    return true;
}

std::string quote(const std::string& text) {
    cJSON* s = cJSON_CreateString(text.c_str());
    char* printed = cJSON_PrintUnformatted(s);
    // If printing fails, the value becomes an empty JSON string rather than broken output.
    std::string result = printed ? printed : "\"\"";
    cJSON_free(printed);
    cJSON_Delete(s);
    return result;
}

}  // namespace

WifiNetwork wifi_default_network() {
    WifiNetwork network;
    network.ssid = "DravikLab";
    network.password = "dravik-desk";
    network.security = "wpa2";
    network.rssi = -48;
    network.channel = 6;
    return network;
}

int wifi_security_index(const std::string& name) {
    for (size_t i = 0; i < sizeof(kSecurityNames) / sizeof(kSecurityNames[0]); i++) {
        if (name == kSecurityNames[i]) return (int)i;
    }
    return -1;
}

WifiRadio::WifiRadio(CoprocessorSender* sender) : sender_(sender) {
    board_wifi_set_connected(false);  // from now on the board's Wi-Fi side follows this radio
    // The default network is added before the worker starts, so no lock is needed yet; load may
    // later replace the whole list.
    networks_.push_back(wifi_default_network());
    worker_ = std::thread([this] { run(); });
}

WifiRadio::~WifiRadio() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // stop_ is set under the lock, so the worker, which checks it while holding the lock,
        // cannot miss it between its check and its wait.
        stop_ = true;
    }
    cv_.notify_all();
    worker_.join();
}

void WifiRadio::load() {
    std::vector<uint8_t> raw;
    if (!board_read_file(board_state_path(kNetworksFile), &raw)) return;
    cJSON* root = cJSON_ParseWithLength(reinterpret_cast<const char*>(raw.data()), raw.size());
    // A missing file, a parse failure or anything other than an array leaves the current list
    // unchanged; an empty array replaces it with an empty list.
    if (!cJSON_IsArray(root)) {
        cJSON_Delete(root);
        return;
    }
    std::vector<WifiNetwork> loaded;
    const cJSON* item = nullptr;
    cJSON_ArrayForEach(item, root) {
        const cJSON* ssid = cJSON_GetObjectItemCaseSensitive(item, "ssid");
        // Entries without a string ssid are skipped. For the rest, unknown security keeps the
        // default, enabled and dhcp are true unless literally false, and join_timeout is set only
        // when literally true.
        if (!cJSON_IsString(ssid)) continue;
        WifiNetwork network;
        network.ssid = ssid->valuestring;
        const cJSON* value = cJSON_GetObjectItemCaseSensitive(item, "password");
        network.password = cJSON_IsString(value) ? value->valuestring : "";
        value = cJSON_GetObjectItemCaseSensitive(item, "security");
        if (cJSON_IsString(value) && wifi_security_index(value->valuestring) >= 0)
            network.security = value->valuestring;
        value = cJSON_GetObjectItemCaseSensitive(item, "rssi");
        if (cJSON_IsNumber(value)) network.rssi = value->valueint;
        value = cJSON_GetObjectItemCaseSensitive(item, "channel");
        if (cJSON_IsNumber(value)) network.channel = (uint16_t)value->valueint;
        network.enabled = !cJSON_IsFalse(cJSON_GetObjectItemCaseSensitive(item, "enabled"));
        network.dhcp = !cJSON_IsFalse(cJSON_GetObjectItemCaseSensitive(item, "dhcp"));
        network.join_timeout = cJSON_IsTrue(cJSON_GetObjectItemCaseSensitive(item, "join_timeout"));
        loaded.push_back(network);
    }
    cJSON_Delete(root);
    // Only the swap takes the lock; parsing works on local data.
    std::lock_guard<std::mutex> lock(mutex_);
    networks_ = loaded;
}

// Caller holds the lock.
void WifiRadio::save() {
    std::string text = "[\n";
    for (size_t i = 0; i < networks_.size(); i++) {
        const WifiNetwork& n = networks_[i];
        // The file holds passwords in full, so load can restore secured networks; status_json
        // leaves them out.
        text += std::string(i ? ",\n" : "") + "  {\"ssid\": " + quote(n.ssid) +
                ", \"password\": " + quote(n.password) + ", \"security\": " + quote(n.security) +
                ", \"rssi\": " + std::to_string(n.rssi) +
                ", \"channel\": " + std::to_string(n.channel) +
                ", \"enabled\": " + (n.enabled ? "true" : "false") +
                ", \"dhcp\": " + (n.dhcp ? "true" : "false") +
                ", \"join_timeout\": " + (n.join_timeout ? "true" : "false") + "}";
    }
    text += "\n]\n";
    board_write_file_atomic(board_state_path(kNetworksFile), text.data(), text.size());
}

const WifiNetwork* WifiRadio::find(const std::string& ssid) const {
    for (const WifiNetwork& n : networks_) {
        if (n.ssid == ssid) return &n;
    }
    return nullptr;
}

std::vector<WifiNetwork> WifiRadio::networks() {
    std::lock_guard<std::mutex> lock(mutex_);
    return networks_;
}

bool WifiRadio::set_network(const WifiNetwork& network, std::string* error) {
    // Example: a 33-character name passes, while an empty or 34-character one fails.
    if (network.ssid.empty() || network.ssid.size() >= kSsidSize) {
        *error = "ssid must be 1 to 33 characters";
        return false;
    }
    if (network.password.size() >= kPassphraseSize) {
        *error = "password must be at most 63 characters";
        return false;
    }
    if (wifi_security_index(network.security) < 0) {
        *error = "unknown security";
        return false;
    }
    if (network.security != "open" && network.password.empty()) {
        *error = "a secured network needs a password";
        return false;
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        auto found = std::find_if(networks_.begin(), networks_.end(),
                                  [&](const WifiNetwork& n) { return n.ssid == network.ssid; });
        if (found != networks_.end()) {
            *found = network;
        } else {
            networks_.push_back(network);
        }
        // Switching off the access point the device uses drops the link until it is back.
        if (link_ == Link::Joined && joined_ssid_ == network.ssid && !network.enabled) lose_link(0);
        save();
    }
    // Waking the worker lets a re-enabled network rejoin without waiting for the next poll.
    cv_.notify_all();
    return true;
}

bool WifiRadio::remove_network(const std::string& ssid) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto found = std::find_if(networks_.begin(), networks_.end(),
                              [&](const WifiNetwork& n) { return n.ssid == ssid; });
    if (found == networks_.end()) return false;
    networks_.erase(found);
    // The entry is erased before lose_link, so the kReconnecting report carries zeros for BSSID,
    // RSSI and channel. The worker then finds no network and gives the link up after 60 s.
    if (link_ == Link::Joined && joined_ssid_ == ssid) lose_link(0);
    save();
    return true;
}

bool WifiRadio::drop(uint32_t return_ms) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Only a joined link can be dropped; a lost or idle one returns false.
        if (link_ != Link::Joined) return false;
        // Example: a return_ms of 5000 sets the return time 5 s ahead. The worker rejoins at the
        // first poll after that if the network is still enabled.
        lose_link(now_ms() + return_ms);
    }
    cv_.notify_all();
    return true;
}

// Caller holds the lock.
void WifiRadio::lose_link(uint64_t return_at_ms) {
    // Lost keeps joined_ssid_, so report and the worker can still find the network.
    set_link(Link::Lost);
    return_at_ms_ = return_at_ms;
    lost_since_ms_ = now_ms();
    drops_++;
    // The device is told at once, through an unsolicited kInfo response.
    report(kReconnecting);
}

// Caller holds the lock.
void WifiRadio::set_link(Link link) {
    link_ = link;
    // Only Idle forgets the joined name. The board's flag is true only while Joined, so a lost
    // link reads as disconnected on the board.
    if (link == Link::Idle) joined_ssid_.clear();
    board_wifi_set_connected(link == Link::Joined);
}

std::string WifiRadio::status_json() {
    std::lock_guard<std::mutex> lock(mutex_);
    const char* link = link_ == Link::Joined ? "joined" : link_ == Link::Lost ? "lost" : "idle";
    std::string text = std::string("{\"link\": \"") + link +
                       "\", \"ssid\": " + quote(joined_ssid_) +
                       ", \"joins\": " + std::to_string(joins_) +
                       ", \"drops\": " + std::to_string(drops_) + ", \"networks\": [";
    for (size_t i = 0; i < networks_.size(); i++) {
        const WifiNetwork& n = networks_[i];
        text += std::string(i ? ", " : "") + "{\"ssid\": " + quote(n.ssid) +
                ", \"security\": " + quote(n.security) + ", \"rssi\": " + std::to_string(n.rssi) +
                ", \"channel\": " + std::to_string(n.channel) +
                ", \"enabled\": " + (n.enabled ? "true" : "false") +
                ", \"dhcp\": " + (n.dhcp ? "true" : "false") +
                ", \"join_timeout\": " + (n.join_timeout ? "true" : "false") + "}";
    }
    return text + "]}";
}

void WifiRadio::on_frame(const uint8_t* data, size_t size) {
    std::lock_guard<std::mutex> lock(mutex_);
    handle_request(data, size);
}

// Caller holds the lock.
void WifiRadio::respond(uint8_t type, uint8_t status, const uint8_t* payload, size_t size) {
    // Every response is the full 1016 bytes, zero-filled: type at byte 0, status at byte 1, bytes
    // 2-3 zero, and the payload from byte 4, cut to 1012 bytes.
    uint8_t response[kResponseSize] = {};
    response[0] = type;
    response[1] = status;
    if (payload) memcpy(response + 4, payload, std::min(size, kResponseSize - 4));
    sender_->send(channel_id(), response, sizeof(response));
}

// Caller holds the lock.
void WifiRadio::report(uint8_t state) {
    // Info payload: state at byte 0, BSSID at 1-6, RSSI as int32 at 8 and channel as uint16 at 12,
    // both in host byte order. With no matching network, every byte but the state stays zero.
    uint8_t info[16] = {};
    info[0] = state;
    const WifiNetwork* network = find(joined_ssid_);
    if (network) {
        bssid_of(network->ssid, info + 1);
        const int32_t rssi = network->rssi;
        memcpy(info + 8, &rssi, 4);
        memcpy(info + 12, &network->channel, 2);
    }
    respond(kInfo, kOk, info, sizeof(info));
}

// Caller holds the lock.
void WifiRadio::handle_request(const uint8_t* data, size_t size) {
    // A request is exactly 100 bytes: type at byte 0, the 34-byte ssid field at 1 and the 64-byte
    // passphrase field at 35.
    if (size != kRequestSize) return;  // not a request of this channel: the chip ignores it
    const uint8_t type = data[0];
    switch (type) {
        case kInit:
            // Init resets the link to idle without reporting a drop, and answers with the radio's
            // MAC.
            set_link(Link::Idle);
            respond(kInit, kOk, kMac, sizeof(kMac));
            return;
        case kScan: {
            uint8_t results[kScanCapacity * kScanResultSize + 1] = {};
            std::vector<const WifiNetwork*> seen;
            for (const WifiNetwork& n : networks_) {
                if (n.enabled) seen.push_back(&n);
            }
            // Strongest first; stable_sort keeps list order between equal strengths.
            std::stable_sort(seen.begin(), seen.end(),
                             [](auto* a, auto* b) { return a->rssi > b->rssi; });
            const size_t count = std::min(seen.size(), kScanCapacity);
            for (size_t i = 0; i < count; i++) {
                uint8_t* r = results + i * kScanResultSize;
                // An ssid is at most 33 bytes, so the zeroed 34th byte ends it. Byte 34 holds the
                // security index and byte 35 the strength: rssi -48 is sent as 48, anything above
                // 0 as 0 and anything below -255 as 255.
                memcpy(r, seen[i]->ssid.data(), seen[i]->ssid.size());
                r[34] = (uint8_t)wifi_security_index(seen[i]->security);
                r[35] = (uint8_t)std::clamp(-seen[i]->rssi, 0, 255);
            }
            results[kScanCapacity * kScanResultSize] = (uint8_t)count;
            respond(kScan, kOk, results, sizeof(results));
            return;
        }
        case kConnect: {
            std::string ssid;
            std::string passphrase;
            if (!field_text(data + 1, kSsidSize, &ssid) ||
                !field_text(data + 1 + kSsidSize, kPassphraseSize, &passphrase)) {
                respond(kConnect, kError, nullptr, 0);
                return;
            }
            // Any link that is not idle, a lost one included, answers kAlreadyConnected; the
            // device has to disconnect first.
            if (link_ != Link::Idle) {
                respond(kConnect, kAlreadyConnected, nullptr, 0);
                return;
            }
            // The checks run in this order, so a disabled network reports kNotFound even when
            // marked join_timeout, and an open network accepts any passphrase.
            const WifiNetwork* network = find(ssid);
            if (!network || !network->enabled) {
                respond(kConnect, kNotFound, nullptr, 0);
            } else if (network->join_timeout) {
                respond(kConnect, kTimeout, nullptr, 0);
            } else if (network->security != "open" && passphrase != network->password) {
                respond(kConnect, kAuthFailed, nullptr, 0);
            } else {
                joined_ssid_ = ssid;
                joins_++;
                set_link(Link::Joined);
                respond(kConnect, kOk, nullptr, 0);
            }
            return;
        }
        case kDisconnect: {
            // A lost link counts as joined here, so disconnecting it answers kOk.
            const bool was_joined = link_ != Link::Idle;
            set_link(Link::Idle);
            respond(kDisconnect, was_joined ? kOk : kAlreadyDisconnected, nullptr, 0);
            return;
        }
        case kInfo:
            report(link_ == Link::Joined ? kBackendConnected
                   : link_ == Link::Lost ? kReconnecting
                                         : kBackendDisconnected);
            return;
        default:
            respond(type, kError, nullptr, 0);
            return;
    }
}

void WifiRadio::on_data(const uint8_t* data, size_t size) {
    std::lock_guard<std::mutex> lock(mutex_);
    // A lease request is 7 bytes of type 1, and it is answered only while the link is joined.
    if (size != 7 || data[0] != kLeaseRequest || link_ != Link::Joined) return;
    const WifiNetwork* network = find(joined_ssid_);
    if (!network || !network->dhcp) return;  // the router stays silent
    // The reply is type 2 followed by address, mask and gateway, each big-endian, 13 bytes in all.
    uint8_t lease[13] = {kLease};
    put_be32(lease + 1, kWifiLeaseAddress);
    put_be32(lease + 5, kWifiLeaseMask);
    put_be32(lease + 9, kWifiLeaseGateway);
    sender_->send(2, lease, sizeof(lease));
}

// Brings lost links back once their network is on again (and the drop's time has passed), and
// gives them up after a minute.
void WifiRadio::run() {
    std::unique_lock<std::mutex> lock(mutex_);
    while (!stop_) {
        // The worker wakes at least every 100 ms, or earlier on notify_all from set_network, drop
        // or the destructor; the lock is released while it waits.
        cv_.wait_for(lock, std::chrono::milliseconds(kWorkerPollMs));
        if (link_ != Link::Lost) continue;
        const uint64_t now = now_ms();
        const WifiNetwork* network = find(joined_ssid_);
        // Rejoining needs the network to still exist and be enabled, and the return time to have
        // passed; each rejoin counts as a join.
        if (network && network->enabled && now >= return_at_ms_) {
            set_link(Link::Joined);
            joins_++;
            report(kBackendConnected);
        } else if (now - lost_since_ms_ >= kGiveUpMs) {
            report(kBackendDisconnected);
            set_link(Link::Idle);
        }
    }
}

}  // namespace coprocessor
