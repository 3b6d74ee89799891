// A USB Power Delivery source at the other end of the board's USB-C cable (a charger brick): it
// presents its Type-C current on a CC line, offers its capability list in Source_Capabilities,
// evaluates Requests (Accept, then PS_RDY once the supply settled; Reject for what it cannot
// give), asks for the sink's capabilities once a contract stands, and runs the protocol's timers:
// GoodCRC within tReceive with nRetryCount retries, the Request within tSenderResponse, PS_RDY
// after tSrcTransition, a PPS contract renewed within tPPSTimeout. A missing answer ends in a
// Hard Reset; after one the source recovers and starts over. Revision 3.0 messages.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "board/ucpd_port.h"

struct PdSourceCapability {
    bool is_fixed = true;
    uint32_t voltage_min_mv = 5000;  // fixed: the voltage
    uint32_t voltage_max_mv = 5000;
    uint32_t current_ma = 3000;
};

// The protocol's timers in milliseconds (the upper limits where the protocol gives a range).
struct PdSourceTimers {
    double receive = 1.1;           // tReceive: GoodCRC wait
    uint32_t retries = 2;           // nRetryCount (revision 3.0)
    double sender_response = 30;    // tSenderResponse: Request after Source_Capabilities
    double send_source_cap = 150;   // tTypeCSendSourceCap: repeat of unanswered capabilities
    uint32_t caps_count = 50;       // nCapsCount
    double first_source_cap = 100;  // attach to first capabilities (within tFirstSourceCap)
    double src_transition = 30;     // tSrcTransition: Accept to PS_RDY
    double pps_timeout = 15000;     // tPPSTimeout
    double src_recover = 660;       // tSrcRecover after a hard reset
};

struct PdSourceStatus {
    bool attached = false;
    uint8_t cc_line = 1;
    uint32_t typec_current_ma = 3000;
    std::vector<PdSourceCapability> caps;
    bool contract = false;
    uint8_t contract_pdo = 0;
    uint32_t contract_mv = 5000;
    uint32_t contract_ma = 0;
    uint32_t requests = 0;  // Requests received (keep-alives included)
    uint32_t rejects = 0;   // Requests rejected
    uint32_t hard_resets_sent = 0;
    uint32_t hard_resets_received = 0;
    uint32_t caps_sent = 0;      // Source_Capabilities transmissions (retries included)
    uint32_t not_supported = 0;  // Not_Supported / Reject received from the sink
    uint32_t sink_caps = 0;      // objects in the sink's Sink_Capabilities (0: none yet)
    bool pd_sink = true;         // false once nCapsCount capabilities went unanswered
    bool ignore_requests = false;
    double attach_to_contract_ms = -1;  // -1 until the first contract after attach
    double goodcrc_last_ms = -1;        // latency of the sink's last GoodCRC
    double goodcrc_max_ms = -1;
    uint32_t goodcrc_count = 0;
};

class PdSource : public BoardUsbPartner {
public:
    explicit PdSource(PdSourceTimers timers = {});
    ~PdSource() override;

    // Plug (true) or unplug the cable.
    void set_attached(bool attached);
    // Capabilities (1 to 7); a change while attached is announced with new capabilities.
    bool set_capabilities(const std::vector<PdSourceCapability>& caps);
    // Type-C current advertised on CC: 500, 1500 or 3000 mA; the CC line (1 or 2).
    void set_typec(uint32_t current_ma, uint8_t cc_line);
    // A faulty source: never answers Requests (the sink's requests time out into hard resets).
    void set_ignore_requests(bool ignore);
    // Multiplies the short response timers (tReceive, tSenderResponse) for slow hosts.
    void set_response_scale(double scale);
    // Sends a Hard Reset now (as a source does when it gives up).
    void hard_reset();
    // Sends one message as given: type, objects (the header counts at most 7), extended bit
    // and MessageID (negative: the next one). For bad input at the sink.
    void send_raw(uint8_t type, const std::vector<uint32_t>& objects, bool extended, int msg_id);
    // The capability list as power data objects.
    std::vector<uint32_t> capability_objects();
    PdSourceStatus status();
    std::string status_json();

    void on_sink_message(const uint8_t* data, size_t size) override;
    void on_sink_hard_reset() override;

private:
    struct Inbound {
        std::vector<uint8_t> data;
        bool hard_reset;
    };
    enum class Phase { Detached, SendCaps, WaitRequest, Transition, Ready, Recover };
    using Clock = std::chrono::steady_clock;

    void run();
    void handle(const Inbound& in);
    void on_timer();
    void start_caps();
    bool transmit(uint8_t type, const std::vector<uint32_t>& objects);
    void send_caps();
    void evaluate_request(uint32_t rdo);
    void do_hard_reset(bool sent);
    void set_timer(double ms);
    std::vector<uint32_t> caps_objects() const;
    double since(Clock::time_point t) const;

    PdSourceTimers timers_;
    std::mutex mutex_;
    std::condition_variable cond_;
    std::deque<Inbound> inbound_;
    bool stop_ = false;
    std::thread thread_;
    std::unique_lock<std::mutex>* lock_ = nullptr;  // the protocol thread's hold of mutex_

    // Protocol state, under mutex_.
    Phase phase_ = Phase::Detached;
    Clock::time_point deadline_{};
    bool timer_armed_ = false;
    Clock::time_point pps_deadline_{};
    bool pps_armed_ = false;
    uint8_t tx_id_ = 0;
    int rx_id_ = -1;
    uint32_t caps_tries_ = 0;
    uint8_t pending_pdo_ = 0;
    uint32_t pending_mv_ = 0, pending_ma_ = 0;
    bool pending_pps_ = false;
    bool asked_sink_caps_ = false;
    bool caps_changed_ = false;          // set_capabilities() while attached
    bool hard_reset_requested_ = false;  // hard_reset() from another thread
    double scale_ = 1;
    Clock::time_point attached_at_{};
    PdSourceStatus st_;
    // The GoodCRC the last transmission waits for.
    bool awaiting_crc_ = false;
    uint8_t awaiting_id_ = 0;
    bool crc_seen_ = false;
    Clock::time_point sent_at_{};
};
