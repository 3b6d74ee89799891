/*
 * Plays the source side of a USB Power Delivery link for the board's port. Caller threads use the
 * public setters, which take mutex_, update st_ or a request flag and notify cond_. One protocol
 * thread, started in the constructor, does the protocol work in run(). Sink messages enter through
 * on_sink_message, which answers GoodCRC at once and queues them for handle(). A Request passes
 * through evaluate_request, Accept, a Transition timer and then PS_RDY in on_timer. transmit waits
 * for GoodCRC through the protocol thread's own lock, so it must run on that thread. Timeouts and
 * failed sends end in do_hard_reset, whose Recover timer restarts the capability offers.
 */
#include "board/pd_source.h"

#include <cstdio>

namespace {

// Message types of the protocol.
constexpr uint8_t kCtrlGoodCrc = 1, kCtrlAccept = 3, kCtrlReject = 4, kCtrlPsRdy = 6,
                  kCtrlGetSourceCap = 7, kCtrlGetSinkCap = 8, kCtrlSoftReset = 13,
                  kCtrlNotSupported = 16;
// Data message numbers overlap the control ones, so handle() tells the two kinds apart by a
// nonzero object count.
constexpr uint8_t kDataSourceCap = 1, kDataRequest = 2, kDataSinkCap = 4;

// Source, DFP, revision 3.0.
uint16_t header(uint8_t type, uint8_t objects, uint8_t id, bool extended) {
    // Type in bits 0-4, bit 5 for DFP, 2 in bits 6-7 for revision 3.0, bit 8 for source, MessageID
    // in bits 9-11, object count in bits 12-14, extended in bit 15. Inputs are masked, so oversize
    // values wrap. Example: Accept (3) with ID 2 and no objects gives 0x5A3.
    return static_cast<uint16_t>((type & 0x1F) | (1u << 5) | (2u << 6) | (1u << 8) |
                                 ((id & 7u) << 9) | ((objects & 7u) << 12) |
                                 (extended ? 1u << 15 : 0));
}

std::vector<uint8_t> encode(uint16_t head, const std::vector<uint32_t>& objects) {
    // Little-endian throughout: the header's low byte first, then each object's four bytes from
    // low to high, so header 0x5A3 alone becomes the bytes A3 05.
    std::vector<uint8_t> out = {static_cast<uint8_t>(head), static_cast<uint8_t>(head >> 8)};
    for (uint32_t o : objects) {
        for (int i = 0; i < 4; i++) out.push_back(static_cast<uint8_t>(o >> (8 * i)));
    }
    return out;
}

}  // namespace

PdSource::PdSource(PdSourceTimers timers) : timers_(timers) {
    // One default offer (fixed 5000 mV at 3000 mA); set_capabilities never allows an empty list
    // either.
    st_.caps = {PdSourceCapability{}};
    // Started in the body, after every member is initialised, because run() reads the state at
    // once.
    thread_ = std::thread([this] { run(); });
}

PdSource::~PdSource() {
    {
        // Set under the lock so run() cannot miss it between its check and its wait; transmit's
        // wait and retry loop also end on stop_, so join does not sit out a GoodCRC retry series.
        std::lock_guard<std::mutex> lock(mutex_);
        stop_ = true;
    }
    cond_.notify_all();
    thread_.join();
}

double PdSource::since(Clock::time_point t) const {
    return std::chrono::duration<double, std::milli>(Clock::now() - t).count();
}

void PdSource::set_timer(double ms) {
    // Caller holds mutex_. One deadline serves every phase, so arming it replaces the previous
    // one; ms is truncated to whole microseconds, and the notify makes run() recompute its wait.
    deadline_ = Clock::now() + std::chrono::microseconds(static_cast<int64_t>(ms * 1000));
    timer_armed_ = true;
    cond_.notify_all();
}

void PdSource::set_attached(bool attached) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Same state again is a no-op, so nothing is reset twice.
    if (attached == st_.attached) return;
    st_.attached = attached;
    // Either way the link starts over: no contract or PPS watchdog, tx_id_ at 0 and rx_id_ at -1
    // so no first message counts as a retransmission, and queued messages are dropped.
    st_.contract = false;
    pps_armed_ = false;
    tx_id_ = 0;
    rx_id_ = -1;
    inbound_.clear();
    if (attached) {
        // 3000 mA and up gives level 3, 1500 to 2999 gives 2, lower gives 1; e.g. 2000 mA gives 2.
        const uint8_t level = st_.typec_current_ma >= 3000   ? 3
                              : st_.typec_current_ma >= 1500 ? 2
                                                             : 1;
        board_ucpd_set_cc(st_.cc_line, level);
        attached_at_ = Clock::now();
        st_.attach_to_contract_ms = -1;
        st_.pd_sink = true;
        asked_sink_caps_ = false;
        start_caps();
        // The first offer goes out from the protocol thread when this timer expires, since
        // transmit cannot run on the caller's thread.
        set_timer(timers_.first_source_cap);
    } else {
        // Level 0 releases CC; with no timer armed run() waits untimed.
        board_ucpd_set_cc(0, 0);
        phase_ = Phase::Detached;
        timer_armed_ = false;
    }
}

bool PdSource::set_capabilities(const std::vector<PdSourceCapability>& caps) {
    // The header's object count has only 3 bits; the entries themselves are not checked.
    if (caps.empty() || caps.size() > 7) return false;
    std::lock_guard<std::mutex> lock(mutex_);
    // run() clears the flag even when nothing is announced; the list is then used at the next
    // offer.
    st_.caps = caps;
    caps_changed_ = true;  // announced by the protocol thread, between its exchanges
    cond_.notify_all();
    return true;
}

void PdSource::set_typec(uint32_t current_ma, uint8_t cc_line) {
    std::lock_guard<std::mutex> lock(mutex_);
    st_.typec_current_ma = current_ma;
    st_.cc_line = cc_line == 2 ? 2 : 1;
    // While detached the current is only stored, and is applied at the next attach.
    if (st_.attached) {
        const uint8_t level = current_ma >= 3000 ? 3 : current_ma >= 1500 ? 2 : 1;
        board_ucpd_set_cc(st_.cc_line, level);
    }
}

void PdSource::set_ignore_requests(bool ignore) {
    std::lock_guard<std::mutex> lock(mutex_);
    st_.ignore_requests = ignore;
}

void PdSource::set_response_scale(double scale) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Values below 1 become 1, so the scale only ever lengthens the waits.
    scale_ = scale < 1 ? 1 : scale;
}

void PdSource::hard_reset() {
    std::lock_guard<std::mutex> lock(mutex_);
    // Only a flag: the protocol thread performs the reset, and drops it if nothing is attached by
    // then.
    hard_reset_requested_ = true;
    cond_.notify_all();
}

void PdSource::send_raw(uint8_t type, const std::vector<uint32_t>& objects, bool extended,
                        int msg_id) {
    // Like a PHY that retries while the receiver is busy with the previous message.
    for (int attempt = 0; attempt < 200; attempt++) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            // A negative msg_id takes tx_id_, which advances modulo 8 only after a successful
            // hand-off; an explicit ID leaves the sequence alone.
            const uint8_t id = msg_id < 0 ? tx_id_ : static_cast<uint8_t>(msg_id);
            // Only the header count is clamped; encode writes every object, so more than 7 make a
            // payload longer than the header says.
            const uint8_t count = objects.size() > 7 ? 7 : static_cast<uint8_t>(objects.size());
            const auto bytes = encode(header(type, count, id, extended), objects);
            // No GoodCRC wait: false means the receiver is busy, and the 1 ms sleep runs without
            // the lock. After 200 refusals the message is dropped silently.
            if (board_ucpd_partner_send(bytes.data(), bytes.size())) {
                if (msg_id < 0) tx_id_ = (tx_id_ + 1) & 7;
                return;
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

std::vector<uint32_t> PdSource::capability_objects() {
    std::lock_guard<std::mutex> lock(mutex_);
    // caps_objects expects mutex_ held.
    return caps_objects();
}

PdSourceStatus PdSource::status() {
    std::lock_guard<std::mutex> lock(mutex_);
    return st_;
}

std::string PdSource::status_json() {
    // Formats from a copy, so no lock is held here; snprintf truncates anything past the 160- and
    // 1024-byte buffers.
    const PdSourceStatus s = status();
    std::string caps = "[";
    for (size_t i = 0; i < s.caps.size(); i++) {
        const auto& c = s.caps[i];
        char item[160];
        snprintf(item, sizeof item,
                 "%s{\"type\":\"%s\",\"voltage_min_mv\":%u,\"voltage_max_mv\":%u,"
                 "\"current_ma\":%u}",
                 i ? "," : "", c.is_fixed ? "fixed" : "pps", c.voltage_min_mv, c.voltage_max_mv,
                 c.current_ma);
        caps += item;
    }
    caps += "]";
    char text[1024];
    snprintf(text, sizeof text,
             "{\"attached\":%s,\"cc_line\":%u,\"typec_current_ma\":%u,\"capabilities\":%s,"
             "\"contract\":%s,\"contract_pdo\":%u,\"contract_mv\":%u,\"contract_ma\":%u,"
             "\"requests\":%u,\"rejects\":%u,\"hard_resets_sent\":%u,"
             "\"hard_resets_received\":%u,\"caps_sent\":%u,\"not_supported\":%u,"
             "\"sink_caps\":%u,\"pd_sink\":%s,\"ignore_requests\":%s,"
             "\"attach_to_contract_ms\":%.2f,\"goodcrc_last_ms\":%.3f,\"goodcrc_max_ms\":%.3f}",
             s.attached ? "true" : "false", s.cc_line, s.typec_current_ma, caps.c_str(),
             s.contract ? "true" : "false", s.contract_pdo, s.contract_mv, s.contract_ma,
             s.requests, s.rejects, s.hard_resets_sent, s.hard_resets_received, s.caps_sent,
             s.not_supported, s.sink_caps, s.pd_sink ? "true" : "false",
             s.ignore_requests ? "true" : "false", s.attach_to_contract_ms, s.goodcrc_last_ms,
             s.goodcrc_max_ms);
    return text;
}

void PdSource::on_sink_message(const uint8_t* data, size_t size) {
    // Shorter than the two header bytes: ignored.
    if (size < 2) return;
    const uint16_t head = static_cast<uint16_t>(data[0] | (data[1] << 8));
    const uint8_t type = head & 0x1F, objects = (head >> 12) & 7, id = (head >> 9) & 7;
    std::lock_guard<std::mutex> lock(mutex_);
    // Traffic while detached is dropped unacknowledged.
    if (!st_.attached) return;
    if (objects == 0 && type == kCtrlGoodCrc) {
        // Only the first GoodCRC matching the awaited ID counts, timed from the latest attempt's
        // send; late or repeated ones are ignored.
        if (awaiting_crc_ && id == awaiting_id_ && !crc_seen_) {
            crc_seen_ = true;
            const double latency = since(sent_at_);
            st_.goodcrc_last_ms = latency;
            if (latency > st_.goodcrc_max_ms) st_.goodcrc_max_ms = latency;
            st_.goodcrc_count++;
            cond_.notify_all();
        }
        return;
    }
    // Every other message is acknowledged at once, as the PHY does.
    const auto ack = encode(header(kCtrlGoodCrc, 0, id, false), {});
    // The ID is echoed even for retransmissions, which handle() then skips.
    board_ucpd_partner_send(ack.data(), ack.size());
    inbound_.push_back({std::vector<uint8_t>(data, data + size), false});
    cond_.notify_all();
}

void PdSource::on_sink_hard_reset() {
    std::lock_guard<std::mutex> lock(mutex_);
    // An entry with no bytes keeps the hard reset in order with earlier messages.
    inbound_.push_back({{}, true});
    cond_.notify_all();
}

void PdSource::run() {
    std::unique_lock<std::mutex> lock(mutex_);
    // transmit waits on cond_ through this pointer, which releases mutex_ during the wait.
    lock_ = &lock;
    // Each pass does one piece of work in priority order: hard reset request, capability change,
    // one queued message, then a timer expiry.
    while (!stop_) {
        if (hard_reset_requested_) {
            hard_reset_requested_ = false;
            if (st_.attached) do_hard_reset(true);
            continue;
        }
        if (caps_changed_) {
            caps_changed_ = false;
            // A sink found Type-C only (pd_sink false) gets no announcement.
            if (st_.attached && st_.pd_sink) {
                start_caps();
                send_caps();
            }
            continue;
        }
        if (!inbound_.empty()) {
            const Inbound in = inbound_.front();
            inbound_.pop_front();
            handle(in);
            continue;
        }
        const bool any = timer_armed_ || pps_armed_;
        Clock::time_point next = Clock::time_point::max();
        if (timer_armed_) next = deadline_;
        if (pps_armed_ && pps_deadline_ < next) next = pps_deadline_;
        if (any) {
            cond_.wait_until(lock, next);
        } else {
            cond_.wait(lock);
        }
        // A wake-up for new work goes back to the top instead of being taken for an expiry; an
        // early wake-up just waits again.
        if (stop_ || !inbound_.empty() || caps_changed_ || hard_reset_requested_) continue;
        const auto now = Clock::now();
        // When both are due the PPS watchdog wins; do_hard_reset re-arms the phase timer anyway.
        if (pps_armed_ && now >= pps_deadline_) {
            pps_armed_ = false;
            do_hard_reset(true);  // the PPS contract was not renewed in time
        } else if (timer_armed_ && now >= deadline_) {
            timer_armed_ = false;
            on_timer();
        }
    }
}

// Fixed: 50 mV units at bits 10-19 and 10 mA units at bits 0-9, so 9000 mV at 3000 mA gives
// 180<<10 | 300 = 0x2D12C. PPS: 3 in bits 30-31, maximum and minimum voltage in 100 mV units at
// bits 17-24 and 8-15, current in 50 mA units at bits 0-6. For example 3300-11000 mV at 3000 mA
// gives fields 110, 33 and 60. Oversize values are masked.
std::vector<uint32_t> PdSource::caps_objects() const {
    std::vector<uint32_t> objects;
    for (const auto& c : st_.caps) {
        if (c.is_fixed) {
            objects.push_back(((c.voltage_max_mv / 50) & 0x3FF) << 10 |
                              ((c.current_ma / 10) & 0x3FF));
        } else {
            objects.push_back(3u << 30 | ((c.voltage_max_mv / 100) & 0xFF) << 17 |
                              ((c.voltage_min_mv / 100) & 0xFF) << 8 |
                              ((c.current_ma / 50) & 0x7F));
        }
    }
    return objects;
}

// With the lock held: sends one message and waits for its GoodCRC, retrying.
bool PdSource::transmit(uint8_t type, const std::vector<uint32_t>& objects) {
    // The same bytes, and so the same MessageID, go out on every retry.
    const auto bytes =
        encode(header(type, static_cast<uint8_t>(objects.size()), tx_id_, false), objects);
    // Up to retries + 1 sends (3 by default), each waiting receive × scale_.
    for (uint32_t attempt = 0; attempt <= timers_.retries && !stop_; attempt++) {
        awaiting_crc_ = true;
        awaiting_id_ = tx_id_;
        crc_seen_ = false;
        sent_at_ = Clock::now();
        // A message the sink's receiver did not take gets no GoodCRC either: the same wait.
        board_ucpd_partner_send(bytes.data(), bytes.size());
        const auto wait =
            std::chrono::microseconds(static_cast<int64_t>(timers_.receive * scale_ * 1000));
        // *lock_ is run()'s lock, and waiting releases mutex_ so on_sink_message can set
        // crc_seen_.
        cond_.wait_until(*lock_, sent_at_ + wait, [this] { return crc_seen_ || stop_; });
        if (crc_seen_) {
            awaiting_crc_ = false;
            tx_id_ = (tx_id_ + 1) & 7;
            return true;
        }
    }
    // tx_id_ is unchanged, so the next message reuses the unacknowledged ID.
    awaiting_crc_ = false;
    return false;
}

void PdSource::start_caps() {
    phase_ = Phase::SendCaps;
    caps_tries_ = 0;
}

void PdSource::send_caps() {
    // Counted once per call, not per retry inside transmit.
    st_.caps_sent++;
    if (transmit(kDataSourceCap, caps_objects())) {
        phase_ = Phase::WaitRequest;
        // The sink now has sender_response × scale_ to send a Request, or on_timer hard resets.
        set_timer(timers_.sender_response * scale_);
        return;
    }
    // After caps_count failed offers (50 by default) the sink counts as Type-C only and no timer
    // is armed; otherwise the next offer follows after send_source_cap, which the scale does not
    // stretch.
    if (++caps_tries_ >= timers_.caps_count) {
        st_.pd_sink = false;  // a Type-C only sink: stay at the advertised current
        phase_ = Phase::Ready;
        return;
    }
    set_timer(timers_.send_source_cap);
}

void PdSource::on_timer() {
    // run() has already disarmed the timer; the phase decides what the expiry means.
    switch (phase_) {
        case Phase::SendCaps:
            send_caps();
            break;
        case Phase::WaitRequest:
            do_hard_reset(true);
            break;
        case Phase::Transition:
            // The supply is at the new level: the contract stands once PS_RDY is out.
            st_.contract = true;
            st_.contract_pdo = pending_pdo_;
            st_.contract_mv = pending_mv_;
            st_.contract_ma = pending_ma_;
            // An unacknowledged PS_RDY hard resets, clearing the contract set just above.
            if (!transmit(kCtrlPsRdy, {})) {
                do_hard_reset(true);
                break;
            }
            // Only the first contract after attach is timed.
            if (st_.attach_to_contract_ms < 0) st_.attach_to_contract_ms = since(attached_at_);
            phase_ = Phase::Ready;
            // A PPS contract arms a pps_timeout watchdog (15 s by default), renewed each time a
            // Request passes Transition; a fixed contract disarms it.
            pps_armed_ = pending_pps_;
            if (pending_pps_) {
                pps_deadline_ = Clock::now() + std::chrono::milliseconds(
                                                   static_cast<int64_t>(timers_.pps_timeout));
            }
            // Get_Sink_Cap goes out once per attach, acknowledged or not; hard resets do not
            // repeat it.
            if (!asked_sink_caps_) {
                asked_sink_caps_ = true;
                transmit(kCtrlGetSinkCap, {});
            }
            break;
        case Phase::Recover:
            // Offers start over, even to a sink earlier found Type-C only.
            start_caps();
            send_caps();
            break;
        case Phase::Detached:
        case Phase::Ready:
            break;
    }
}

void PdSource::handle(const Inbound& in) {
    if (!st_.attached) return;
    if (in.hard_reset) {
        st_.hard_resets_received++;
        // The sink started it, so nothing is signalled back; only the state resets.
        do_hard_reset(false);
        return;
    }
    const uint16_t head = static_cast<uint16_t>(in.data[0] | (in.data[1] << 8));
    const uint8_t type = head & 0x1F, objects = (head >> 12) & 7, id = (head >> 9) & 7;
    // Only the ID is compared, not the type.
    if (id == rx_id_) return;  // a retransmission: acknowledged, not handled again
    rx_id_ = id;
    if (objects > 0) {
        // The RDO is bytes 2-5, little-endian; a Request without a full object falls to
        // Not_Supported.
        if (type == kDataRequest && in.data.size() >= 6) {
            st_.requests++;
            // Counted but unanswered, so in WaitRequest the timer runs out into a hard reset.
            if (st_.ignore_requests) return;
            const uint32_t rdo = in.data[2] | in.data[3] << 8 | in.data[4] << 16 |
                                 static_cast<uint32_t>(in.data[5]) << 24;
            evaluate_request(rdo);
        } else if (type == kDataSinkCap) {
            // Only the object count is kept.
            st_.sink_caps = objects;
        } else {
            transmit(kCtrlNotSupported, {});
        }
        return;
    }
    switch (type) {
        case kCtrlNotSupported:
        case kCtrlReject:
            st_.not_supported++;
            break;
        case kCtrlGetSourceCap:
            start_caps();
            send_caps();
            break;
        case kCtrlSoftReset:
            // Accept goes out under the current ID before both counters restart; an existing
            // contract is kept.
            transmit(kCtrlAccept, {});
            tx_id_ = 0;
            rx_id_ = -1;
            start_caps();
            send_caps();
            break;
        default:
            // Any other control message, Accept or PS_RDY from the sink included, gets
            // Not_Supported.
            transmit(kCtrlNotSupported, {});
            break;
    }
}

void PdSource::evaluate_request(uint32_t rdo) {
    // Bits 28-31 hold a 1-based object position; 0 or past the list is rejected.
    const uint8_t pdo = (rdo >> 28) & 0xF;
    bool ok = pdo >= 1 && pdo <= st_.caps.size();
    uint32_t mv = 0, ma = 0;
    if (ok) {
        const auto& cap = st_.caps[pdo - 1];
        // Fixed: current in 10 mA units at bits 10-19. The voltage comes from the offer, not the
        // RDO. For example 0x20025800 asks object 2 for 1500 mA.
        if (cap.is_fixed) {
            mv = cap.voltage_max_mv;
            ma = ((rdo >> 10) & 0x3FF) * 10;
            ok = ma <= cap.current_ma;
        } else {
            // PPS: 20 mV units at bits 9-20 and 50 mA units at bits 0-6; e.g. 0x30038428 asks
            // object 3 for 9000 mV at 2000 mA.
            mv = ((rdo >> 9) & 0xFFF) * 20;
            ma = (rdo & 0x7F) * 50;
            ok = mv >= cap.voltage_min_mv && mv <= cap.voltage_max_mv && ma <= cap.current_ma;
        }
        pending_pps_ = !cap.is_fixed;
    }
    // Without a contract a Reject leaves the source in Ready; either way the timer is disarmed.
    if (!ok) {
        st_.rejects++;
        transmit(kCtrlReject, {});
        if (!st_.contract) phase_ = Phase::Ready;
        timer_armed_ = false;
        return;
    }
    if (!transmit(kCtrlAccept, {})) {
        do_hard_reset(true);
        return;
    }
    // Recorded as the contract only in on_timer, after src_transition (unscaled).
    pending_pdo_ = pdo;
    pending_mv_ = mv;
    pending_ma_ = ma;
    phase_ = Phase::Transition;
    set_timer(timers_.src_transition);
}

void PdSource::do_hard_reset(bool sent) {
    // Counted and signalled only when the source itself resets.
    if (sent) {
        st_.hard_resets_sent++;
        board_ucpd_partner_hard_reset();
    }
    // The contract falls back to 5000 mV with no current, and any GoodCRC wait is abandoned;
    // queued messages and pd_sink stay as they are.
    st_.contract = false;
    st_.contract_pdo = 0;
    st_.contract_mv = 5000;
    st_.contract_ma = 0;
    pps_armed_ = false;
    tx_id_ = 0;
    rx_id_ = -1;
    awaiting_crc_ = false;
    phase_ = Phase::Recover;
    set_timer(timers_.src_recover);
}
