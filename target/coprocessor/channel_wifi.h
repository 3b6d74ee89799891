// Wi-Fi channels of the co-processor model: the radio side of the device's Wi-Fi service.
//
// Control (channel 1): 100-byte requests (type, then ssid[34], passphrase[64], security for a
// join) answered by 1016-byte responses (type, status, 2 reserved, payload): Init gives the
// station MAC address, Scan lists the networks the board offers (at most 28), Connect checks the
// network and its passphrase (Ok, AccessPointNotFound, AuthenticationFailed, Timeout), Disconnect
// leaves. Unsolicited type-4 reports tell the device that the link dropped (Reconnecting), came
// back (Connected) or was given up (Disconnected).
//
// Data (channel 2): the host's own TCP/IP stack carries the device's packets, so this channel
// only carries the address lease: the device asks {1, mac[6]}, the model answers {2, address[4],
// mask[4], gateway[4]} from the board's Wi-Fi subnet, and {3} releases it.
//
// The networks the radio sees are the board's lab set-up: kept in <data>/board/wifi_networks.json
// and changed through board control. A fresh board offers one default network.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "coprocessor/coprocessor_channel.h"

namespace coprocessor {

struct WifiNetwork {
    std::string ssid;
    std::string password;           // empty for an open network
    std::string security = "wpa2";  // open, wpa, wpa2, wep, wpa_wpa2_mixed, wpa3, wpa3_transition
    int rssi = -50;                 // dBm
    uint16_t channel = 6;
    bool enabled = true;        // switched on (the access point is there)
    bool dhcp = true;           // its router answers address requests
    bool join_timeout = false;  // joins time out instead of answering
};

// The network that a fresh board offers and provisions into a new device.
WifiNetwork wifi_default_network();
// Index of a security name in the device's table (open 0 .. wpa3_transition 6), -1 if unknown.
int wifi_security_index(const std::string& name);

// The lease the model gives: the device's address on the board's Wi-Fi subnet.
constexpr uint32_t kWifiLeaseAddress = 0xC0A80401u;  // 192.168.4.1
constexpr uint32_t kWifiLeaseMask = 0xFFFFFF00u;
constexpr uint32_t kWifiLeaseGateway = 0xC0A804FEu;  // 192.168.4.254

class WifiRadio : public CoprocessorChannel {
public:
    explicit WifiRadio(CoprocessorSender* sender);
    ~WifiRadio() override;
    uint8_t channel_id() const override { return 1; }
    void on_frame(const uint8_t* data, size_t size) override;
    // A restart of the chip keeps the join: its firmware rejoins the last network by itself.

    // Board control. Networks are keyed by SSID; changes are kept in the board's state folder.
    std::vector<WifiNetwork> networks();
    bool set_network(const WifiNetwork& network, std::string* error);
    bool remove_network(const std::string& ssid);
    // Drops the link; it comes back after `return_ms` while the network stays on. False when not
    // joined.
    bool drop(uint32_t return_ms);
    std::string status_json();

    // The data channel's lease requests.
    void on_data(const uint8_t* data, size_t size);

    // Loads the board's network list (default set when there is none). Called once at start.
    void load();

private:
    enum class Link { Idle, Joined, Lost };

    void handle_request(const uint8_t* data, size_t size);
    void respond(uint8_t type, uint8_t status, const uint8_t* payload, size_t size);
    void report(uint8_t state);
    void set_link(Link link);
    const WifiNetwork* find(const std::string& ssid) const;
    void save();
    void run();
    void lose_link(uint64_t return_at_ms);

    CoprocessorSender* sender_;
    std::mutex mutex_;
    std::condition_variable cv_;
    std::vector<WifiNetwork> networks_;
    Link link_ = Link::Idle;
    std::string joined_ssid_;
    uint64_t return_at_ms_ = 0;  // 0: when the network is on again
    uint64_t lost_since_ms_ = 0;
    uint32_t joins_ = 0;
    uint32_t drops_ = 0;
    bool stop_ = false;
    std::thread worker_;
};

class WifiData : public CoprocessorChannel {
public:
    explicit WifiData(WifiRadio* radio) : radio_(radio) {}
    uint8_t channel_id() const override { return 2; }
    void on_frame(const uint8_t* data, size_t size) override { radio_->on_data(data, size); }

private:
    WifiRadio* radio_;
};

}  // namespace coprocessor
