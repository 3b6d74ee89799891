// The update thread: one SNTP exchange over Wi-Fi, the answer's checks, and the clock update.
#include <cstdio>
#include <cstring>

#include "datetime/datetime.h"
#include "mirt/core/check.h"
#include "mirt/core/kernel.h"
#include "mirt/core/log.h"
#include "mirt/core/memmgr.h"
#include "mirt/core/thread.h"
#include "mirt_hal/net_dns.h"
#include "mirt_hal/net_udp.h"
#include "mirt_hal/random.h"
#include "mirt_hal/rtc.h"
#include "sntp_i.h"
#include "sntp_packet.h"

namespace {

// Heap context for one update thread. The settings are assigned by value in sntp_update_start, and
// the thread frees the context itself after raising its result event.
typedef struct {
    Sntp* sntp;
    SntpSettings settings;
} SntpUpdateContext;

// Logs the reason at error level and always returns false, so callers can end with `return
// fail(...)`.
bool fail(const char* reason) {
    MIRT_LOG_E(SNTP_UPDATE_TAG, "SNTP error: %s", reason);
    return false;
}

// Waits for the answer to `nonce` from address:port; true with `answer` filled.
bool receive_answer(MirtHalNetUdp* udp, uint32_t address, uint16_t port, const uint8_t* nonce,
                    uint32_t timeout_ms, uint32_t start, SntpAnswer* answer) {
    uint8_t buffer[128];
    for (;;) {
        // The unsigned subtraction stays correct when the tick counter wraps: start 0xFFFFFFF0 and
        // tick 0x10 give elapsed 0x20.
        const uint32_t elapsed = mirt_get_tick() - start;
        if (elapsed >= timeout_ms) {
            MIRT_LOG_W(SNTP_UPDATE_TAG, "SNTP update timeout");
            return false;
        }
        const uint32_t left = timeout_ms - elapsed;
        uint32_t from_address = 0;
        uint16_t from_port = 0;
        // Each wait is capped at SNTP_POLL_MS so the deadline is checked again often. When less
        // than that is left, the last wait uses only the remainder.
        const int32_t size = mirt_hal_net_udp_receive(udp, buffer, sizeof(buffer),
                                                      left < SNTP_POLL_MS ? left : SNTP_POLL_MS,
                                                      &from_address, &from_port);
        // A result of -1 sends the loop back to the deadline check without failing. Any other
        // negative size ends the exchange.
        if (size == -1) continue;
        if (size < 0) return fail("receive failed");
        // A datagram from any other address or port ends the exchange at once instead of being
        // skipped.
        if (from_address != address || from_port != port) return fail("answer from another source");
        // The check is given the same nonce that went into the request. Its status text becomes
        // the logged failure reason.
        const SntpAnswerStatus status = sntp_packet_check(buffer, (size_t)size, nonce, answer);
        if (status != SntpAnswerOk) return fail(sntp_answer_status_text(status));
        return true;
    }
}

void set_clock(const SntpSettings* settings, uint64_t utc_ms) {
    // Read before the write so the log can report the jump. It is compared with local_ms / 1000,
    // so it is in seconds.
    const int64_t before = (int64_t)mirt_hal_rtc_get_timestamp();
    // The RTC keeps local time: the offset in minutes times 60000 ms. For example, an offset of
    // 120 adds 7,200,000 ms to UTC.
    const int64_t local_ms = (int64_t)utc_ms + (int64_t)settings->timezone_offset * 60000;
    mirt_hal_rtc_set_timestamp_ms((uint64_t)local_ms);
    DateTime utc;
    // The logged date comes from the UTC seconds, not from the local value just written to the
    // RTC.
    datetime_timestamp_to_datetime((uint32_t)(utc_ms / 1000), &utc);
    char text[32];
    snprintf(text, sizeof(text), "%04u-%02u-%02u %02u:%02u:%02u", utc.year, utc.month, utc.day,
             utc.hour, utc.minute, utc.second);
    MIRT_LOG_I(SNTP_UPDATE_TAG, "Exact UTC time: %s.%03d", text, (int)(utc_ms % 1000));
    // The value is positive when the clock moved forward.
    MIRT_LOG_I(SNTP_UPDATE_TAG, "Time adjustment from RTC: %+d seconds",
               (int)(local_ms / 1000 - before));
}

int32_t update_thread(void* context) {
    auto* update = static_cast<SntpUpdateContext*>(context);
    MIRT_LOG_D(SNTP_UPDATE_TAG, "Start");
    // The whole exchange runs synchronously on this thread. The service learns the result only
    // from which of the two custom events is raised.
    const bool ok = sntp_update_run(&update->settings, update->sntp->update_timeout_ms);
    mirt_event_loop_set_custom_event(update->sntp->event_loop,
                                     ok ? SNTP_EVENT_UPDATE_OK : SNTP_EVENT_UPDATE_FAILED);
    MIRT_LOG_D(SNTP_UPDATE_TAG, "Stopping thread");
    // This is the context's last use. The MirtThread object itself is freed later by
    // on_thread_state.
    mirt_free(update);
    return 0;
}

void on_thread_state(MirtThread* thread, MirtThreadState state, void*) {
    // Freeing waits for the Stopped state because update_thread is still running on this thread
    // object when it returns.
    if (state == MirtThreadStateStopped) mirt_thread_free(thread);
}

}  // namespace

bool sntp_update_run(const SntpSettings* settings, uint32_t timeout_ms) {
    char host[SNTP_SERVER_ADDRESS_SIZE];
    uint16_t port = 0;
    if (!sntp_parse_server_address(settings->server_address, host, sizeof(host), &port))
        return fail("bad server address");
    uint32_t address = 0;
    const MirtHalNetDnsStatus dns = mirt_hal_net_dns_resolve(host, &address);
    // NoLink gets its own message so the log tells a missing link apart from an unknown name.
    if (dns != MirtHalNetDnsOk)
        return fail(dns == MirtHalNetDnsNoLink ? "no network" : "server name not found");
    MirtHalNetUdp* udp = mirt_hal_net_udp_open();
    if (!udp) return fail("no socket");
    uint8_t nonce[8];
    // A fresh random nonce for each exchange. An answer that does not echo it is refused by the
    // check.
    mirt_hal_random_fill_buf(nonce, sizeof(nonce));
    uint8_t request[SNTP_PACKET_SIZE];
    sntp_packet_request(request, nonce);
    // Taken before the send so the round trip includes it. The same start is also the base of the
    // receive timeout.
    const uint32_t start = mirt_get_tick();
    SntpAnswer answer = {};
    bool ok = false;
    if (mirt_hal_net_udp_send(udp, address, port, request, sizeof(request)) != MirtHalNetUdpOk) {
        fail("send failed");
    } else if (receive_answer(udp, address, port, nonce, timeout_ms, start, &answer)) {
        // The answer left the server half a round trip (less its own time) ago.
        const uint32_t round_trip = mirt_get_tick() - start;
        // The server's hold time between its receive and transmit stamps. It is clamped to 0 when
        // transmit is not after receive.
        const uint64_t server_time =
            answer.transmit_ms > answer.receive_ms ? answer.transmit_ms - answer.receive_ms : 0;
        // Example: a round trip of 80 ms with a server time of 10 ms gives a delay of 35 ms. If
        // the server time exceeds the round trip, the delay is 0.
        const uint64_t delay = round_trip > server_time ? (round_trip - server_time) / 2 : 0;
        MIRT_LOG_D(SNTP_UPDATE_TAG, "Round trip %lu ms, server %lu ms", (unsigned long)round_trip,
                   (unsigned long)server_time);
        set_clock(settings, answer.transmit_ms + delay);
        ok = true;
    }
    // Reached on every path after the socket opened, including a failed send and a timeout.
    mirt_hal_net_udp_close(udp);
    return ok;
}

void sntp_update_start(Sntp* sntp) {
    // The context is allocated here and freed by update_thread. Later changes to sntp->settings do
    // not reach this exchange's copy.
    auto* update = mirt_new_zeroed<SntpUpdateContext>();
    update->sntp = sntp;
    update->settings = sntp->settings;
    MirtThread* thread = mirt_thread_alloc_ex("SntpTimeUpdate", 2048, update_thread, update);
    mirt_thread_set_appid(thread, "sntp");
    // Set before start, so the Stopped state reaches on_thread_state and the thread object is
    // freed.
    mirt_thread_set_state_callback(thread, on_thread_state);
    mirt_thread_start(thread);
}
