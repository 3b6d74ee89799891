// The power service on its own thread against the board's charger and PD source models: start-up
// events, USB plug and unplug, a PD contract raised to 9 V, power-off refused on USB, and a
// charger that stops answering.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "board/bq25798_model.h"
#include "board/i2c_bus.h"
#include "board/pd_source.h"
#include "board/ucpd_port.h"
#include "mirt/core/log.h"
#include "mirt/core/pubsub.h"
#include "mirt/core/record.h"
#include "mirt/core/thread.h"
#include "power/power.h"
#include "power/tests/power_test_support.h"

namespace {

// Left alive at exit: the service thread may still publish.
std::mutex& g_mutex = *new std::mutex;
std::vector<PowerEventType>& g_events = *new std::vector<PowerEventType>;

using power_test::logged;
using power_test::poll_until;

bool seen(PowerEventType type) {
    std::lock_guard<std::mutex> lock(g_mutex);
    for (auto e : g_events) {
        if (e == type) return true;
    }
    return false;
}

struct Board {
    Bq25798Model charger;
    PdSource source;
};

Board& board() {
    static Board* b = new Board();
    return *b;
}

// The service, started once for the whole binary.
Power* power() {
    static Power* p = [] {
        power_test::start_runtime();
        Board& b = board();
        board_i2c_attach(Bq25798Model::kAddress, &b.charger);
        board_ucpd_attach_partner(&b.source);
        b.source.set_response_scale(50);
        b.source.set_capabilities({{true, 5000, 5000, 3000}, {true, 9000, 9000, 2000}});
        b.charger.set_battery(60, true);
        b.charger.set_vbus(true);
        b.source.set_attached(true);
        MirtThread* thread = mirt_thread_alloc_service("PowerSrv", 4096, power_srv_app, nullptr);
        mirt_thread_set_appid(thread, "power_srv");
        mirt_thread_start(thread);
        auto* result = static_cast<Power*>(mirt_record_open(RECORD_POWER));
        return result;
    }();
    return p;
}

void on_event(const void* message, void*) {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_events.push_back(static_cast<const PowerEvent*>(message)->type);
}

class PowerSrvTest : public ::testing::Test {
protected:
    void SetUp() override {
        static MirtPubSubSubscription* sub =
            mirt_pubsub_subscribe(power_get_pubsub(power()), on_event, nullptr);
        (void)sub;
        std::lock_guard<std::mutex> lock(g_mutex);
        g_events.clear();
    }
};

TEST_F(PowerSrvTest, StartsChargingAndRaisesThePdContractTo9V) {
    EXPECT_TRUE(logged("Battery is present"));
    EXPECT_TRUE(power_is_battery_ready(power()));
    EXPECT_TRUE(power_is_usb_connected(power()));
    ASSERT_TRUE(poll_until(
        [] {
            PowerInfo info;
            power_get_info(power(), &info);
            return info.is_charging && info.charge > 0;
        },
        5000));
    PowerInfo info;
    power_get_info(power(), &info);
    EXPECT_TRUE(info.charge_enabled);
    EXPECT_EQ(info.charge_ilim_battery, 1500u);
    EXPECT_NEAR(info.voltage_battery, Bq25798Model::cell_voltage(60, info.current_battery), 40);
    EXPECT_EQ(info.debug.status[0] & 1, 1) << "VBUS present";

    // PD starts with charging; the 5 V contract is followed by a 9 V one.
    ASSERT_TRUE(poll_until(
        [] {
            PowerPdInfo pd;
            power_get_pd_info(power(), &pd);
            return pd.voltage_set == 9000;
        },
        15000))
        << power_test::log_text();
    PowerPdInfo pd;
    power_get_pd_info(power(), &pd);
    EXPECT_EQ(pd.current_max, 2000u);
    EXPECT_EQ(pd.cap_number, 2);
    EXPECT_EQ(pd.cap_id, 2);
    EXPECT_EQ(pd.cc_line, 1);
    EXPECT_TRUE(pd.cap[1].is_fixed);
    EXPECT_TRUE(logged("USB PD Mode: 9.000V 2.000A"));
    EXPECT_TRUE(logged("[2] fixed 9.000V 2.000A"));
    // The contract's current became the charger's input limit.
    EXPECT_TRUE(poll_until([] { return board().charger.reg(0x07) == 200; }, 2000));
}

// The input limit the charger holds equals the one the service keeps.
bool input_limit_applied() {
    PowerInfo info;
    power_get_info(power(), &info);
    const uint32_t reg = (board().charger.reg(0x06) << 8 | board().charger.reg(0x07)) & 0x1FF;
    return reg * 10 == info.charge_ilim_usb;
}

TEST_F(PowerSrvTest, UnplugAndPlugAreAnnouncedAndTheInputLimitIsRestored) {
    ASSERT_TRUE(poll_until(input_limit_applied, 5000));
    board().charger.set_vbus(false);
    ASSERT_TRUE(poll_until([] { return seen(PowerEventUsbConnectionStateUpdate); }, 3000))
        << power_test::log_text();
    EXPECT_TRUE(logged("\tVbus present")) << "reported by the charger's interrupt";
    EXPECT_FALSE(power_is_usb_connected(power()));
    board().charger.set_vbus(true);  // the chip returns to its 3 A default on plug-in
    ASSERT_TRUE(poll_until([] { return power_is_usb_connected(power()); }, 3000));
    EXPECT_TRUE(poll_until(input_limit_applied, 3000));
}

TEST_F(PowerSrvTest, PowerOffIsRefusedOnUsbAndEntersShipModeOnBattery) {
    std::atomic<int> ship{0};
    board().charger.on_ship_mode = [&] { ship++; };
    EXPECT_FALSE(power_off(power()));
    board().charger.set_vbus(false);
    ASSERT_TRUE(poll_until([] { return !power_is_usb_connected(power()); }, 3000));
    EXPECT_TRUE(power_off(power()));
    EXPECT_TRUE(poll_until([] { return board().charger.ship_mode(); }, 3000));
    EXPECT_EQ(ship, 1);
    // The charger is dark until USB returns; the service keeps answering and says so.
    ASSERT_TRUE(poll_until([] { return logged("Charger not responding"); }, 3000));
    PowerInfo info;
    power_get_info(power(), &info);
    board().charger.on_ship_mode = nullptr;
    board().charger.set_vbus(true);
    EXPECT_TRUE(poll_until([] { return logged("Charger responds again"); }, 3000));
}

TEST_F(PowerSrvTest, AVanishedChargerKeepsTheServiceRunning) {
    power();
    board_i2c_set_unresponsive(Bq25798Model::kAddress, true);
    std::this_thread::yield();
    power_charge_enable(power(), false);  // fails on the bus, answered anyway
    PowerInfo info;
    power_get_info(power(), &info);
    EXPECT_FALSE(info.charge_enabled);
    EXPECT_TRUE(power_is_battery_ready(power()));
    board_i2c_set_unresponsive(Bq25798Model::kAddress, false);
    power_charge_enable(power(), true);
    EXPECT_TRUE(board().charger.reg(0x0F) & 0x20);
    power_set_charge_current(power(), 800);
    EXPECT_EQ(board().charger.reg(0x04), 80);
}

}  // namespace
