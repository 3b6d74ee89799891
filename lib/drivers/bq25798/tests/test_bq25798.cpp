// The charger driver against the board's charger model: what the driver writes lands in the
// chip's registers, what the battery does comes back through status and ADC, and a chip that
// does not answer is reported, not hidden.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "board/bq25798_model.h"
#include "board/interrupts.h"
#include "drivers/bq25798/bq25798.h"
#include "mirt/core/record.h"
#include "mirt/core/thread.h"
#include "mirt_hal/gpio.h"

namespace {

// The bus the driver is given; SetUp attaches the fixture's model to it at the chip's address.
MirtHalI2cHandle* const bus = mirt_hal_i2c_handle_1;

class Bq25798Test : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // A function-local static runs thread and record initialisation once per process, even if
        // the suite is set up again.
        static bool once = [] {
            mirt_thread_init();
            mirt_record_init();
            return true;
        }();
        (void)once;
    }
    // gtest builds a new fixture for each test, so each test starts with a fresh model in its
    // power-on state.
    void SetUp() override { board_i2c_attach(Bq25798Model::kAddress, &model); }
    // The unresponsive flag is cleared before detaching, so a test that silenced the chip does not
    // leave the address dead for the next one.
    void TearDown() override {
        board_i2c_set_unresponsive(Bq25798Model::kAddress, false);
        board_i2c_attach(Bq25798Model::kAddress, nullptr);
    }
    // Reads a 16-bit register high byte first, matching the chip's big-endian layout. For example,
    // 0x01 at `address` and 0x2C at `address + 1` give 300.
    uint16_t reg16(uint8_t address) {
        return static_cast<uint16_t>(model.reg(address) << 8 | model.reg(address + 1));
    }
    Bq25798Model model;
};

TEST_F(Bq25798Test, PartInfoNamesTheChip) {
    uint8_t pn = 0, rev = 0;
    ASSERT_TRUE(bq25798_read_part_info(bus, &pn, &rev));
    EXPECT_EQ(pn, BQ25798_PART_NUMBER);
    EXPECT_EQ(rev, 1);
}

TEST_F(Bq25798Test, ConfigurationReachesTheRegisters) {
    // The limit is set first so that the reset has a non-default value to undo: 900 mA is stored
    // as 90.
    ASSERT_TRUE(bq25798_set_input_current_limit(bus, 900));
    ASSERT_TRUE(bq25798_reset_registers(bus));
    EXPECT_EQ(reg16(0x06), 300) << "REG_RST returns the input limit to its default";
    ASSERT_TRUE(bq25798_configure(bus));
    EXPECT_EQ(model.reg(0x10) & 0x07, 0) << "watchdog off";
    // Bit 0 of the first mask register is the VBUS-present interrupt. 0xFE leaves only that bit
    // unmasked, and the other mask registers are fully masked.
    EXPECT_EQ(model.reg(0x28), 0xFE);
    for (uint8_t r = 0x29; r <= 0x2B; r++) EXPECT_EQ(model.reg(r), 0xFF);
    EXPECT_EQ(model.reg(0x2E), 0x80);
    EXPECT_EQ(model.reg(0x11), 0x00);
    EXPECT_TRUE(model.reg(0x12) & 0x10);
    EXPECT_EQ(model.reg(0x14) & 0xA2, 0xA0);
    EXPECT_EQ(model.reg(0x17), 0x72);
    EXPECT_EQ(model.reg(0x18), 0x34);
}

// Each limit register stores the value divided by 10. For example, 4200 mV gives 420, 4110 gives
// 411, 10 mA gives 1, and 3000 mA gives 300. Each case checks both bytes through reg16.
TEST_F(Bq25798Test, LimitsAreWrittenInTenUnitSteps) {
    const struct {
        bool (*set)(MirtHalI2cHandle*, uint32_t);
        uint8_t reg;
        uint32_t value;
    } cases[] = {
        {bq25798_set_charge_voltage_limit, 0x01, 4200},
        {bq25798_set_charge_voltage_limit, 0x01, 4110},
        {bq25798_set_charge_current_limit, 0x03, 1500},
        {bq25798_set_charge_current_limit, 0x03, 10},
        {bq25798_set_input_current_limit, 0x06, 500},
        {bq25798_set_input_current_limit, 0x06, 3000},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(c.set(bus, c.value));
        EXPECT_EQ(reg16(c.reg), c.value / 10) << "register " << int(c.reg);
    }
}

TEST_F(Bq25798Test, StatusAndAdcFollowTheBattery) {
    ASSERT_TRUE(bq25798_configure(bus));
    ASSERT_TRUE(bq25798_set_charge_current_limit(bus, 1500));
    ASSERT_TRUE(bq25798_set_input_current_limit(bus, 500));
    const struct {
        bool vbus;
        double level;
        uint8_t state;
        int32_t ibat;
    } cases[] = {
        {false, 40, Bq25798ChargeNotCharging, -300},
        {true, 40, Bq25798ChargeFast, 500},
        {true, 97, Bq25798ChargeTaper, 125},
        {true, 100, Bq25798ChargeDone, 0},
    };
    for (const auto& c : cases) {
        model.set_vbus(c.vbus);
        model.set_battery(c.level, true);
        if (c.vbus) {
            ASSERT_TRUE(bq25798_set_input_current_limit(bus, 500));
        }
        Bq25798Status status{};
        Bq25798Adc adc{};
        ASSERT_TRUE(bq25798_read_status(bus, &status));
        ASSERT_TRUE(bq25798_read_adc(bus, &adc));
        EXPECT_EQ(bq25798_vbus_present(&status), c.vbus);
        EXPECT_TRUE(bq25798_battery_present(&status));
        EXPECT_EQ(bq25798_charge_state(&status), c.state) << c.level;
        EXPECT_EQ(adc.ibat_ma, c.ibat) << c.level;
        // The model's cell voltage already includes the expected current, so the ADC reading must
        // sit within 1 mV of it.
        EXPECT_NEAR(adc.vbat_mv, Bq25798Model::cell_voltage(c.level, c.ibat), 1.0);
        EXPECT_EQ(adc.vbus_mv, c.vbus ? 5000u : 0u);
        EXPECT_FLOAT_EQ(adc.tdie_c, 33.0f);
        EXPECT_NEAR(adc.ts_percent, 50.0f, 0.1f);
    }
    // The battery is removed while VBUS is still as the last case left it; only the present bit is
    // checked.
    model.set_battery(50, false);
    Bq25798Status status{};
    ASSERT_TRUE(bq25798_read_status(bus, &status));
    EXPECT_FALSE(bq25798_battery_present(&status));
}

TEST_F(Bq25798Test, ChargeEnableGatesCharging) {
    model.set_vbus(true);
    model.set_battery(50, true);
    ASSERT_TRUE(bq25798_set_charge_enabled(bus, false));
    Bq25798Status status{};
    ASSERT_TRUE(bq25798_read_status(bus, &status));
    EXPECT_EQ(bq25798_charge_state(&status), Bq25798ChargeNotCharging);
    // Disabling charging must clear bit 5 of register 0x0F, and the model must report not-charging
    // even with VBUS and a half-full battery.
    EXPECT_FALSE(model.reg(0x0F) & 0x20);
    ASSERT_TRUE(bq25798_set_charge_enabled(bus, true));
    ASSERT_TRUE(bq25798_read_status(bus, &status));
    EXPECT_EQ(bq25798_charge_state(&status), Bq25798ChargeFast);
}

TEST_F(Bq25798Test, FlagsAreClearedByReadingAndPulseTheInterruptLine) {
    // The callback is a captureless lambda passed as a plain function pointer, so the counter has
    // to be static rather than captured.
    static std::atomic<int> pulses{0};
    pulses = 0;
    mirt_hal_gpio_init(MirtHalGpioPinChargerInt, MirtHalGpioModeInterruptFall, MirtHalGpioPullNo,
                       MirtHalGpioSpeedLow);
    mirt_hal_gpio_add_int_callback(
        MirtHalGpioPinChargerInt, [](void*) { pulses++; }, nullptr);
    ASSERT_TRUE(bq25798_configure(bus));
    uint32_t flags = 0;
    // This first read clears whatever configure and earlier events latched, so the next read shows
    // only the VBUS change.
    ASSERT_TRUE(bq25798_read_flags(bus, &flags));
    model.set_vbus(false);
    // Pending interrupt callbacks are delivered before the pulse count is checked.
    board_interrupt_flush();
    EXPECT_EQ(pulses.load(), 1);
    ASSERT_TRUE(bq25798_read_flags(bus, &flags));
    EXPECT_EQ(flags & 1u, 1u) << "VBUS present flag";
    ASSERT_TRUE(bq25798_read_flags(bus, &flags));
    EXPECT_EQ(flags, 0u);
    // A masked flag is latched but does not pulse the line.
    ASSERT_TRUE(bq25798_reset_registers(bus));
    // After the reset, 0xFF masks the VBUS-present bit as well. The VBUS change still latches flag
    // bit 0, but the pulse count must stay at 1.
    ASSERT_TRUE(mirt_hal_i2c_write_reg_8(bus, BQ25798_ADDRESS, 0x28, 0xFF, 50));
    model.set_vbus(true);
    board_interrupt_flush();
    EXPECT_EQ(pulses.load(), 1);
    ASSERT_TRUE(bq25798_read_flags(bus, &flags));
    EXPECT_EQ(flags & 1u, 1u);
    mirt_hal_gpio_remove_int_callback(MirtHalGpioPinChargerInt);
}

TEST_F(Bq25798Test, PowerSwitchEntersShipModeOnlyWithoutAdapterAndResetsTheSystem) {
    int ship = 0, wake = 0, reset = 0;
    model.on_ship_mode = [&] { ship++; };
    model.on_wake = [&] { wake++; };
    model.on_power_reset = [&] { reset++; };

    model.set_vbus(true);
    ASSERT_TRUE(bq25798_set_power_switch(bus, Bq25798PowerOff));
    EXPECT_EQ(ship, 0) << "the adapter keeps the system up";
    // Asking for ship mode while the adapter is present is accepted, and the request bits in 0x11
    // clear themselves. Ship mode itself is deferred until VBUS goes away.
    EXPECT_EQ(model.reg(0x11) & 0x06, 0) << "the request bits clear themselves";
    model.set_vbus(false);
    EXPECT_EQ(ship, 1);
    EXPECT_TRUE(model.ship_mode());
    uint8_t pn = 0, rev = 0;
    // In ship mode the model stops answering on the bus, so reads fail until the adapter returns
    // and wakes it.
    EXPECT_FALSE(bq25798_read_part_info(bus, &pn, &rev)) << "a dark chip does not answer";
    model.set_vbus(true);
    EXPECT_EQ(wake, 1);
    EXPECT_FALSE(model.ship_mode());
    ASSERT_TRUE(bq25798_read_part_info(bus, &pn, &rev));

    model.set_vbus(false);
    ASSERT_TRUE(bq25798_set_power_switch(bus, Bq25798PowerOff));
    EXPECT_EQ(ship, 2) << "without an adapter ship mode starts at once";
    model.set_vbus(true);

    // 200 mA is stored as 20. After the power reset, register 0x03 must read the default 100
    // again.
    ASSERT_TRUE(bq25798_set_charge_current_limit(bus, 200));
    ASSERT_TRUE(bq25798_set_power_switch(bus, Bq25798PowerReset));
    EXPECT_EQ(reset, 1);
    EXPECT_EQ(reg16(0x03), 100) << "the power cycle reset the registers";
}

TEST_F(Bq25798Test, AnUnresponsiveChipFailsEveryOperation) {
    // With the address not answering, every driver call must return false rather than succeed on
    // stale data.
    board_i2c_set_unresponsive(Bq25798Model::kAddress, true);
    uint8_t pn = 0, rev = 0;
    Bq25798Status status{};
    Bq25798Adc adc{};
    uint32_t flags = 0;
    EXPECT_FALSE(bq25798_read_part_info(bus, &pn, &rev));
    EXPECT_FALSE(bq25798_configure(bus));
    EXPECT_FALSE(bq25798_read_status(bus, &status));
    EXPECT_FALSE(bq25798_read_adc(bus, &adc));
    EXPECT_FALSE(bq25798_read_flags(bus, &flags));
    EXPECT_FALSE(bq25798_set_charge_enabled(bus, true));
    EXPECT_FALSE(bq25798_set_input_current_limit(bus, 500));
    EXPECT_FALSE(bq25798_set_power_switch(bus, Bq25798PowerOff));
}

}  // namespace
