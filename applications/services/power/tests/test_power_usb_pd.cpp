// The PD sink against the board's PD source over the UCPD model: contracts for fixed and PPS
// supplies, the hard-reset fallback, and bad input from the source that must not stall the
// sink's thread.
#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "board/pd_source.h"
#include "board/ucpd_port.h"
#include "mirt/core/event_loop.h"
#include "mirt/core/log.h"
#include "mirt/core/record.h"
#include "mirt/core/thread.h"
#include "power/power_i.h"
#include "power/power_usb_pd.h"
#include "power/power_usb_pd_wire.h"
#include "power/tests/power_test_support.h"

namespace {

// One update from the sink's queue messages: voltage in mV and current in mA, compared as pairs
// such as 5000 and 3000 for the first contract.
struct Report {
    uint32_t voltage;
    uint32_t current;
};

using power_test::log_text;
using power_test::poll_until;

// The "power" record as the sink sees it: only its queue, read by the test.
Power* fake_power() {
    // Built once for the whole binary, so every test shares this record and its 64-message queue;
    // the sink posts its updates there, and SetUp empties it before each test.
    static Power* power = [] {
        power_test::start_runtime();
        auto* p = new Power{};
        p->message_queue = mirt_message_queue_alloc(64, sizeof(PowerMessage));
        mirt_record_create(RECORD_POWER, p);
        return p;
    }();
    return power;
}

// The sink thread writes pd before it publishes loop with a release store. The test reads pd only
// after an acquire load has seen loop set, so pd is visible to it.
struct SinkThread {
    PowerUsbPd* pd = nullptr;
    MirtEventLoop* loop = nullptr;
    MirtThread* thread = nullptr;
};

// Allocates the sink on the thread that runs its loop, as the header requires. It then runs until
// TearDown stops the loop.
int32_t sink_main(void* context) {
    auto* s = static_cast<SinkThread*>(context);
    MirtEventLoop* loop = mirt_event_loop_alloc();
    MirtMessageQueue* queue = nullptr;
    PowerUsbPd* pd = power_usb_pd_alloc(&queue);
    mirt_event_loop_subscribe_message_queue(loop, queue, MirtEventLoopEventIn,
                                            power_usb_pd_msg_handler, pd);
    s->pd = pd;
    // Publishing loop last makes it the signal that pd and the subscription are ready.
    __atomic_store_n(&s->loop, loop, __ATOMIC_RELEASE);
    mirt_event_loop_run(loop);
    // The queue must no longer be watched when power_usb_pd_free runs, so unsubscribing comes
    // first.
    mirt_event_loop_unsubscribe(loop, queue);
    power_usb_pd_free(pd);
    mirt_event_loop_free(loop);
    return 0;
}

// Field order is {is_fixed, min mV, max mV, max mA}; a fixed supply has equal min and max.
PdSourceCapability fixed(uint32_t mv, uint32_t ma) {
    return {true, mv, mv, ma};
}
PdSourceCapability pps(uint32_t min, uint32_t max, uint32_t ma) {
    return {false, min, max, ma};
}

class UsbPdTest : public ::testing::Test {
protected:
    void SetUp() override {
        power = fake_power();
        PowerMessage stale;
        // A zero time-out returns at once on an empty queue, so this drops only reports a previous
        // test left behind.
        while (mirt_message_queue_get(power->message_queue, &stale, 0) == MirtStatusOk) {
        }
        board_ucpd_attach_partner(&source);
        // Board knobs persist between tests, so each test starts with no discarded transmissions
        // and with Type-C events delivered.
        board_ucpd_discard_next_tx(0);
        board_ucpd_set_typec_events_lost(false);
        source.set_response_scale(50);  // sanitizer builds on a shared machine
        sink.thread = mirt_thread_alloc_ex("PdSink", 4096, sink_main, &sink);
        mirt_thread_start(sink.thread);
        ASSERT_TRUE(poll_until(
            [&] { return __atomic_load_n(&sink.loop, __ATOMIC_ACQUIRE) != nullptr; }, 2000));
        // Cleared after start-up so that log checks see only this test's lines.
        power_test::clear_log();
    }
    void TearDown() override {
        // The source is detached before the loop stops. The partner is cleared last, so the next
        // SetUp attaches a fresh source.
        source.set_attached(false);
        mirt_event_loop_stop(sink.loop);
        mirt_thread_join(sink.thread);
        mirt_thread_free(sink.thread);
        board_ucpd_attach_partner(nullptr);
    }

    // Waits for the sink's next report; false when none came.
    bool next_report(Report* out, int timeout_ms = 5000) {
        const auto deadline =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
        while (std::chrono::steady_clock::now() < deadline) {
            PowerMessage m;
            // Polls in 10 ms slices. Messages of other types are consumed and dropped, not put
            // back.
            if (mirt_message_queue_get(power->message_queue, &m, 10) != MirtStatusOk) continue;
            if (m.type != PowerMessageTypeUsbPdUpdate) continue;
            *out = {m.pd.voltage, m.pd.current};
            return true;
        }
        return false;
    }
    // Skips reports until one with `voltage` and `current`.
    bool wait_report(uint32_t voltage, uint32_t current, int timeout_ms = 8000) {
        const auto deadline =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
        Report r{};
        while (std::chrono::steady_clock::now() < deadline) {
            // Each try waits at most 50 ms, and any report with other values is discarded.
            // Intermediate reports on the way to the wanted contract therefore do not fail the
            // wait.
            if (next_report(&r, 50) && r.voltage == voltage && r.current == current) return true;
        }
        return false;
    }
    PowerUsbPdCapability caps() {
        // Read from the test thread while the sink thread keeps running.
        PowerUsbPdCapability c{};
        power_usb_pd_get_capabilities(sink.pd, &c);
        return c;
    }
    // Plugs the source with `list` and starts the sink: the first 5 V contract.
    void contract_at_5v(const std::vector<PdSourceCapability>& list) {
        ASSERT_TRUE(source.set_capabilities(list));
        source.set_attached(true);
        // The source is attached before the start, so the sink finds a partner at once.
        power_usb_pd_start(sink.pd);
        ASSERT_TRUE(poll_until([&] { return source.status().contract; }, 5000)) << log_text();
        // The 5 V, 3000 mA report marks the first contract as seen by the sink, after the source
        // already holds one.
        ASSERT_TRUE(wait_report(5000, 3000)) << log_text();
        drain_reports();
    }
    // Drops the reports of the way to the first contract.
    void drain_reports() {
        Report r{};
        // Stops after the first 200 ms gap without a report.
        while (next_report(&r, 200)) {
        }
    }

    Power* power = nullptr;
    PdSource source;
    SinkThread sink;
};

TEST_F(UsbPdTest, FixedContractAt5VThen9V) {
    contract_at_5v({fixed(5000, 3000), fixed(9000, 2000)});
    EXPECT_EQ(source.status().contract_pdo, 1);
    EXPECT_EQ(source.status().contract_ma, 3000u);
    // A current of 0 takes the chosen capability's maximum, here 2000 mA, which the report then
    // carries.
    power_usb_pd_request_power(sink.pd, 9000, 0);
    ASSERT_TRUE(wait_report(9000, 2000)) << log_text();
    const PdSourceStatus st = source.status();
    EXPECT_EQ(st.contract_pdo, 2);
    EXPECT_EQ(st.contract_mv, 9000u);
    const PowerUsbPdCapability c = caps();
    EXPECT_EQ(c.cap_number, 2u);
    EXPECT_EQ(c.cc_line, 1);
    EXPECT_EQ(c.cap_id_current, 2);
    EXPECT_EQ(c.passive_mode_current, 3000u);
    // The source asked for the sink's capabilities once the first contract stood.
    EXPECT_TRUE(poll_until([&] { return source.status().sink_caps == 2; }, 2000))
        << source.status_json() << "\n"
        << log_text();
    EXPECT_EQ(source.status().hard_resets_sent, 0u);
}

TEST_F(UsbPdTest, PpsContractAndFixedPreferredForTheSameVoltage) {
    contract_at_5v({fixed(5000, 3000), pps(3300, 11000, 3000)});
    // Only the PPS supply covers 9000 mV; its request encodes 9000 / 20 = 450 and 1500 / 50 = 30.
    power_usb_pd_request_power(sink.pd, 9000, 1500);
    ASSERT_TRUE(wait_report(9000, 1500)) << log_text();
    EXPECT_EQ(source.status().contract_pdo, 2);
    EXPECT_EQ(source.status().contract_ma, 1500u);
    EXPECT_FALSE(caps().cap[1].is_fixed);

    ASSERT_TRUE(
        source.set_capabilities({fixed(5000, 3000), pps(3300, 11000, 3000), fixed(9000, 3000)}));
    // New capabilities from the source bring the sink back to a 5 V, 3000 mA report before any new
    // request.
    ASSERT_TRUE(wait_report(5000, 3000)) << log_text();
    power_usb_pd_request_power(sink.pd, 9000, 0);
    // Both the PPS range and the new fixed 9 V supply cover 9000 mV, and the contract lands on the
    // fixed one, position 3.
    ASSERT_TRUE(wait_report(9000, 3000)) << log_text();
    EXPECT_EQ(source.status().contract_pdo, 3);
    // A voltage nobody offers is dropped; the contract stays.
    power_usb_pd_request_power(sink.pd, 15000, 0);
    power_usb_pd_request_power(sink.pd, 9000, 5000);
    Report r{};
    // Neither request produces a report within 300 ms.
    EXPECT_FALSE(next_report(&r, 300));
    EXPECT_EQ(source.status().contract_pdo, 3);
}

TEST_F(UsbPdTest, CapabilitiesKeepTheirPositionsAndCurrentsAreCapped) {
    contract_at_5v({fixed(5000, 3000)});
    // Battery (type 1) and variable (type 2) objects are rejected by pd_parse_source_object.
    const uint32_t battery = 1u << 30 | 100u << 20 | 60u << 10 | 100u;
    const uint32_t variable = 2u << 30 | 180u << 20 | 100u << 10 | 200u;
    const uint32_t fixed_5a = 100u << 10 | 500u;                      // 5 V, 5 A
    // 33 × 100 = 3300 mV and 110 × 100 = 11000 mV. The current field is 100, above 60, so it is
    // taken as 3000 mA.
    const uint32_t pps_5a = 3u << 30 | 110u << 17 | 33u << 8 | 100u;  // 3.3-11 V, 5 A
    source.send_raw(PdDataSourceCapabilities, {fixed_5a, battery, variable, pps_5a}, false, -1);
    // Two of the four objects are kept, and each keeps its position in the message as pdo_id: 1
    // and 4.
    ASSERT_TRUE(poll_until([&] { return caps().cap_number == 2; }, 2000)) << log_text();
    const PowerUsbPdCapability c = caps();
    EXPECT_EQ(c.cap[0].pdo_id, 1);
    EXPECT_EQ(c.cap[0].current_max, 3000u);
    EXPECT_EQ(c.cap[1].pdo_id, 4);
    EXPECT_EQ(c.cap[1].voltage_min, 3300u);
    EXPECT_EQ(c.cap[1].voltage_max, 11000u);
    EXPECT_EQ(c.cap[1].current_max, 3000u);
}

TEST_F(UsbPdTest, ThirdHardResetFallsBackToTypeCCurrent) {
    contract_at_5v({fixed(5000, 3000), fixed(9000, 3000)});
    // With requests ignored, each hard reset leaves the sink without a contract. The third one
    // triggers the fallback.
    source.set_ignore_requests(true);
    for (int i = 0; i < 3; i++) source.hard_reset();
    ASSERT_TRUE(poll_until(
        [] { return log_text().find("Fallback to passive mode") != std::string::npos; }, 8000))
        << log_text();
    // The passive report gives 5000 mV and the Type-C current of 3000 mA.
    EXPECT_TRUE(wait_report(5000, 3000)) << "passive current of the 3.0 A level";
    EXPECT_EQ(caps().cap_number, 0u);
    EXPECT_EQ(caps().cap_id_current, 0);
    // PD stays off: the source's capabilities go unanswered.
    const uint32_t sent = source.status().caps_sent;
    // At least two more capability messages go out after the fallback, and the sink keeps no
    // capabilities from them.
    EXPECT_TRUE(poll_until([&] { return source.status().caps_sent > sent + 1; }, 4000));
    EXPECT_EQ(caps().cap_number, 0u);
}

TEST_F(UsbPdTest, HardResetsFromAnUnansweringSourceEndInFallback) {
    ASSERT_TRUE(source.set_capabilities({fixed(5000, 3000)}));
    source.set_ignore_requests(true);
    source.set_attached(true);
    power_usb_pd_start(sink.pd);
    ASSERT_TRUE(poll_until(
        [] { return log_text().find("Fallback to passive mode") != std::string::npos; }, 15000))
        << log_text();
    // At least three hard resets appear in the source's status by the time the fallback is logged.
    EXPECT_GE(source.status().hard_resets_sent, 3u);
    EXPECT_FALSE(source.status().contract);
}

TEST_F(UsbPdTest, BadMessagesDoNotStallTheSink) {
    contract_at_5v({fixed(5000, 3000), fixed(9000, 3000)});
    const std::vector<uint32_t> objects = source.capability_objects();
    const uint32_t requests = source.status().requests;
    const struct {
        const char* what;
        uint8_t type;
        std::vector<uint32_t> objects;
        bool extended;
        const char* log;
    } cases[] = {
        {"ten objects", PdDataSourceCapabilities, std::vector<uint32_t>(10, objects[0]), false,
         "Rx error"},
        {"extended", 5, {objects[0]}, true, "Unsupported ext msg 5"},
        {"unknown data", 3, {0x12345678}, false, "Unsupported data msg 3"},
        {"unknown control", 10, {}, false, "Unsupported control msg 10"},
    };
    for (const auto& c : cases) {
        source.send_raw(c.type, c.objects, c.extended, -1);
        EXPECT_TRUE(poll_until([&] { return log_text().find(c.log) != std::string::npos; }, 2000))
            << c.what << "\n"
            << log_text();
    }
    // None of the malformed or unknown messages led to a Request.
    EXPECT_EQ(source.status().requests, requests) << "nothing above asks for power";
    // A resent Source_Capabilities (same MessageID) gets no second Request. The source stays
    // silent meanwhile, so that the repeat follows the first directly.
    source.set_ignore_requests(true);
    // The last argument sets the MessageID; both copies use 3.
    source.send_raw(PdDataSourceCapabilities, objects, false, 3);
    ASSERT_TRUE(poll_until([&] { return source.status().requests == requests + 1; }, 2000));
    // A message the sink answers marks the point where the repeat has been handled.
    const uint32_t answered = source.status().not_supported;
    source.send_raw(PdDataSourceCapabilities, objects, false, 3);
    // Control type 11 is unknown to the sink and gets a Not_Supported reply. Messages are handled
    // in order, so that reply means the repeat before it was already processed.
    source.send_raw(11, {}, false, 4);
    ASSERT_TRUE(poll_until([&] { return source.status().not_supported == answered + 1; }, 2000));
    EXPECT_EQ(source.status().requests, requests + 1);
    source.set_ignore_requests(false);
    // Still serving requests.
    power_usb_pd_request_power(sink.pd, 9000, 0);
    EXPECT_TRUE(wait_report(9000, 3000)) << log_text();
}

TEST_F(UsbPdTest, DiscardedTransmissionFreesTheTransmitter) {
    contract_at_5v({fixed(5000, 3000), fixed(9000, 3000)});
    // The next transmission is lost on the wire, so the first request gets no answer and no
    // report.
    board_ucpd_discard_next_tx(1);
    power_usb_pd_request_power(sink.pd, 9000, 0);  // discarded on the wire
    Report r{};
    EXPECT_FALSE(next_report(&r, 300));
    // A second, identical request succeeds, which shows the lost send did not leave the
    // transmitter busy.
    power_usb_pd_request_power(sink.pd, 9000, 0);
    EXPECT_TRUE(wait_report(9000, 3000)) << log_text();
}

TEST_F(UsbPdTest, StartWithoutTypeCEventAndLaterDetach) {
    // The contract is still reached with no Type-C event delivered.
    board_ucpd_set_typec_events_lost(true);
    contract_at_5v({fixed(5000, 3000)});
    board_ucpd_set_typec_events_lost(false);
    source.set_attached(false);
    // On detach the report drops to 500 mA, and the CC line and capabilities are cleared.
    ASSERT_TRUE(wait_report(5000, 500)) << "detached: default USB current";
    EXPECT_EQ(caps().cc_line, 0);
    EXPECT_EQ(caps().cap_number, 0u);
    // Plugged again on the other line.
    source.set_typec(3000, 2);
    source.set_attached(true);
    ASSERT_TRUE(wait_report(5000, 3000));
    EXPECT_TRUE(poll_until([&] { return source.status().contract && caps().cc_line == 2; }, 4000));
}

TEST(UsbPdWire, SourceObjects) {
    const struct {
        uint32_t object;
        bool ok;
        uint32_t vmin, vmax, imax;
        bool fixed;
    } cases[] = {
        {100u << 10 | 300u, true, 5000, 5000, 3000, true},
        {180u << 10 | 301u, true, 9000, 9000, 3000, true},
        {180u << 10 | 150u, true, 9000, 9000, 1500, true},
        {3u << 30 | 110u << 17 | 33u << 8 | 60u, true, 3300, 11000, 3000, false},
        {3u << 30 | 210u << 17 | 50u << 8 | 61u, true, 5000, 21000, 3000, false},
        {3u << 30 | 1u << 28 | 210u << 17, false, 0, 0, 0, false},
        {1u << 30 | 100u, false, 0, 0, 0, false},
        {2u << 30 | 100u, false, 0, 0, 0, false},
    };
    for (const auto& c : cases) {
        uint32_t vmin = 0, vmax = 0, imax = 0;
        bool is_fixed = false;
        ASSERT_EQ(pd_parse_source_object(c.object, &vmin, &vmax, &imax, &is_fixed), c.ok)
            << std::hex << c.object;
        if (!c.ok) continue;
        EXPECT_EQ(vmin, c.vmin);
        EXPECT_EQ(vmax, c.vmax);
        EXPECT_EQ(imax, c.imax);
        EXPECT_EQ(is_fixed, c.fixed);
    }
    // 3000 / 10 = 300 fills both current fields; 3u << 24 is the no-suspend and USB-communications
    // flags.
    EXPECT_EQ(pd_request_fixed(2, 3000), 2u << 28 | 3u << 24 | 300u << 10 | 300u);
    EXPECT_EQ(pd_request_pps(4, 9000, 1500), 4u << 28 | 3u << 24 | 450u << 9 | 30u);
}

}  // namespace
