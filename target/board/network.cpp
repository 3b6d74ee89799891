#include "board/network.h"

#include <arpa/inet.h>
#include <cjson/cJSON.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <vector>

#include "board/board.h"
#include "board/board_json.h"
#include "board/wifi_link.h"

// The port fields hold the host ports actually bound, read back after binding, so a requested port
// of 0 becomes the kernel's choice.
struct BoardNetListener {
    uint16_t device_port;
    int wifi_fd;
    int loopback_fd;
    uint16_t wifi_port;
    uint16_t loopback_port;
};

namespace {

std::mutex g_mutex;  // the bound ports, the peer map and the ports file of this process
std::map<uint16_t, BoardNetListener*> g_bound;
std::map<uint32_t, uint32_t> g_wifi_peers;  // host address -> Wi-Fi address
// Host numbers are handed out from 2 to 254, so after 253 distinct host addresses a new peer
// shares an address with an earlier one.
uint32_t g_next_wifi_host = 2;

// Named keys of ports.json; board_net_listen writes other ports as port_<n>.
const char* ports_key_of(uint16_t device_port) {
    switch (device_port) {
        case 23:
            return "cli";
        case 80:
            return "http";
        default:
            return nullptr;
    }
}

// Other device ports get 0, which makes the kernel pick a free port.
uint16_t wifi_port_of(uint16_t device_port) {
    const BoardOptions& options = board_options();
    switch (device_port) {
        case 23:
            return options.cli_port;
        case 80:
            return options.http_port;
        default:
            return 0;
    }
}

// Returns the listening descriptor and stores the bound port in *bound; on failure returns -1 with
// *error set and no descriptor left open.
int open_listener(const std::string& address, uint16_t port, int backlog, uint16_t* bound,
                  std::string* error) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    if (inet_pton(AF_INET, address.c_str(), &addr.sin_addr) != 1) {
        *error = "bad listen address " + address;
        return -1;
    }
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        *error = std::string("socket: ") + strerror(errno);
        return -1;
    }
    const int one = 1;
    // SO_REUSEADDR lets a restarted board bind the same fixed port while earlier connections still
    // sit in TIME_WAIT.
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
    if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 ||
        listen(fd, backlog) != 0) {
        *error =
            "cannot listen on " + address + ":" + std::to_string(port) + ": " + strerror(errno);
        close(fd);
        return -1;
    }
    socklen_t length = sizeof(addr);
    // Reads back the port the kernel chose when `port` was 0.
    getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &length);
    *bound = ntohs(addr.sin_port);
    return fd;
}

void close_listener_fds(BoardNetListener* listener) {
    if (listener->wifi_fd >= 0) close(listener->wifi_fd);
    if (listener->loopback_fd >= 0) close(listener->loopback_fd);
}

}  // namespace

bool board_ports_file_set(const std::string& key, uint16_t port) {
    static std::mutex file_mutex;
    // The static mutex orders threads of this process; the flock on the separate .lock file orders
    // other processes.
    std::lock_guard guard(file_mutex);
    const std::string path = board_state_path("ports.json");
    const int lock = open((path + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    // Without the lock file nothing is written and false is returned.
    if (lock < 0) return false;
    flock(lock, LOCK_EX);
    BoardJsonScope scope;
    std::vector<uint8_t> raw;
    cJSON* ports = nullptr;
    if (board_read_file(path, &raw)) {
        ports = cJSON_ParseWithLength(reinterpret_cast<const char*>(raw.data()), raw.size());
    }
    // cJSON_IsObject is false for null, so a missing file, a parse failure and a non-object all
    // start from an empty object.
    if (!cJSON_IsObject(ports)) {
        cJSON_Delete(ports);  // unreadable: start again with what this board knows
        ports = cJSON_CreateObject();
    }
    // Replacing in place keeps the key at its first position, which the output below preserves.
    if (cJSON_GetObjectItemCaseSensitive(ports, key.c_str())) {
        cJSON_ReplaceItemInObjectCaseSensitive(ports, key.c_str(), cJSON_CreateNumber(port));
    } else {
        cJSON_AddNumberToObject(ports, key.c_str(), port);
    }
    // One line, "key": value pairs separated by ", ", in the order they were first written.
    std::string content = "{";
    // Each key passes through a temporary string item so that cJSON quotes and escapes it; a
    // reference item does not own member->string, so deleting it leaves the member intact.
    for (const cJSON* member = ports->child; member; member = member->next) {
        cJSON* key_item = cJSON_CreateStringReference(member->string);
        char* name = cJSON_PrintUnformatted(key_item);
        cJSON_Delete(key_item);
        char* value = cJSON_PrintUnformatted(member);
        if (member != ports->child) content += ", ";
        // A failed print falls back to an empty key or null rather than dropping the member.
        content += std::string(name ? name : "\"\"") + ": " + (value ? value : "null");
        cJSON_free(name);
        cJSON_free(value);
    }
    content += "}\n";
    cJSON_Delete(ports);
    const bool ok = board_write_file_atomic(path, content.data(), content.size());
    // The lock is held across the write, so the next writer reads this content before merging its
    // own key.
    flock(lock, LOCK_UN);
    close(lock);
    return ok;
}

// Tells the person at the console where a device port can be reached from the host.
static void announce(uint16_t device_port, const std::string& address, uint16_t host_port) {
    const std::string host = address == "0.0.0.0" ? "127.0.0.1" : address;
    const std::string where = host + ":" + std::to_string(host_port);
    switch (device_port) {
        case 80:
            fprintf(stderr, "[board] web page and HTTP API on http://%s/\n", where.c_str());
            break;
        case 23:
            fprintf(stderr, "[board] command line on %s (socat -,rawer tcp:%s)\n", where.c_str(),
                    where.c_str());
            break;
        default:
            fprintf(stderr, "[board] device port %u on %s\n", device_port, where.c_str());
            break;
    }
}

BoardNetListener* board_net_listen(uint16_t device_port, int backlog, std::string* error) {
    std::lock_guard guard(g_mutex);
    // One listener per device port; binding it again fails until board_net_listener_close removes
    // it.
    if (g_bound.count(device_port)) {
        *error = "device port " + std::to_string(device_port) + " is already bound";
        return nullptr;
    }
    auto* listener = new BoardNetListener{device_port, -1, -1, 0, 0};
    listener->wifi_fd = open_listener(board_options().listen_address, wifi_port_of(device_port),
                                      backlog, &listener->wifi_port, error);
    // The loopback listener is opened only once the Wi-Fi side is bound, so `error` describes
    // whichever open failed.
    if (listener->wifi_fd >= 0) {
        listener->loopback_fd =
            open_listener("127.0.0.1", 0, backlog, &listener->loopback_port, error);
    }
    if (listener->wifi_fd < 0 || listener->loopback_fd < 0) {
        // close_listener_fds skips descriptors still at -1, so a half-opened pair is released.
        close_listener_fds(listener);
        delete listener;
        return nullptr;
    }
    g_bound[device_port] = listener;
    const char* key = ports_key_of(device_port);
    // The result of the ports file write is ignored; the listener is returned either way.
    board_ports_file_set(key ? key : "port_" + std::to_string(device_port), listener->wifi_port);
    announce(device_port, board_options().listen_address, listener->wifi_port);
    return listener;
}

void board_net_listener_close(BoardNetListener* listener) {
    // Null is accepted and does nothing.
    if (!listener) return;
    std::lock_guard guard(g_mutex);
    g_bound.erase(listener->device_port);
    close_listener_fds(listener);
    delete listener;
}

size_t board_net_listener_fds(const BoardNetListener* listener, int* fds, size_t max) {
    size_t count = 0;
    // The Wi-Fi socket always comes first; with max 1 only it is returned.
    for (int fd : {listener->wifi_fd, listener->loopback_fd}) {
        if (count < max) fds[count++] = fd;
    }
    return count;
}

uint32_t board_net_wifi_address_of(uint32_t host_address) {
    std::lock_guard guard(g_mutex);
    auto found = g_wifi_peers.find(host_address);
    if (found != g_wifi_peers.end()) return found->second;
    const uint32_t address = BOARD_NET_WIFI_SUBNET | g_next_wifi_host;
    g_next_wifi_host = g_next_wifi_host >= 254 ? 2 : g_next_wifi_host + 1;
    g_wifi_peers[host_address] = address;
    return address;
}

int board_net_accept(BoardNetListener* listener, int fd, BoardNetPeer* peer) {
    sockaddr_in addr{};
    socklen_t length = sizeof(addr);
    const int client =
        accept4(fd, reinterpret_cast<sockaddr*>(&addr), &length, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (client < 0) return -1;
    const int one = 1;
    // TCP_NODELAY sends small writes, such as single keystrokes, at once instead of holding them
    // to coalesce.
    setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
    if (fd == listener->wifi_fd && !board_wifi_connected()) {
        // No Wi-Fi link: nobody reaches the device from that side. Reset, try the next one.
        const linger reset{1, 0};
        setsockopt(client, SOL_SOCKET, SO_LINGER, &reset, sizeof(reset));
        close(client);
        errno = ECONNABORTED;
        return -1;
    }
    peer->port = ntohs(addr.sin_port);
    // Which listener accepted decides the side; a loopback client's host address is never added to
    // the peer map.
    if (fd == listener->loopback_fd) {
        peer->side = BoardNetSide::Loopback;
        peer->address = BOARD_NET_LOOPBACK_ADDRESS;
    } else {
        peer->side = BoardNetSide::Wifi;
        peer->address = board_net_wifi_address_of(ntohl(addr.sin_addr.s_addr));
    }
    return client;
}

uint16_t board_net_host_port(uint16_t device_port, BoardNetSide side) {
    std::lock_guard guard(g_mutex);
    auto found = g_bound.find(device_port);
    if (found == g_bound.end()) return 0;
    return side == BoardNetSide::Wifi ? found->second->wifi_port : found->second->loopback_port;
}

int board_net_connect_loopback(uint16_t device_port) {
    // Port 0 from the lookup means the device port is not bound.
    const uint16_t port = board_net_host_port(device_port, BoardNetSide::Loopback);
    if (port == 0) return -1;
    // No SOCK_NONBLOCK here: connect blocks, and the returned socket stays blocking.
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}
