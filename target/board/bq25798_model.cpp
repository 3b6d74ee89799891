/*
 * Models the BQ25798 charger and its cell as a register file behind I2C. The board's setters
 * change the adapter, the cell level and presence, a forced charge state, the load and the ADC
 * noise; every read and status_json first recompute the status and ADC registers from these in
 * update_locked. One mutex guards all state. Hooks and the /INT pulse run after the lock is
 * released. In ship mode the chip answers no I2C transfer until an adapter is plugged in.
 */
#include "board/bq25798_model.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "board/gpio_lines.h"

namespace {

// The cell's voltage in mV at 0 %, 5 %, ... 100 %, discharging and charging at 300 mA and
// 2500 mA (its characterisation data).
constexpr double kLoadLow[21] = {2600, 2973, 3117, 3213, 3309, 3394, 3462, 3528, 3575, 3644, 3707,
                                 3757, 3799, 3835, 3872, 3929, 3989, 4036, 4061, 4086, 4200};
constexpr double kLoadHigh[21] = {2600, 2852, 3003, 3104, 3199, 3282, 3347, 3405, 3459, 3511, 3563,
                                  3614, 3662, 3706, 3749, 3798, 3853, 3899, 3933, 3969, 4200};
constexpr double kChargeLow[21] = {3000, 3335, 3418, 3475, 3513, 3560, 3609, 3657, 3697, 3736, 3777,
                                   3820, 3868, 3911, 3947, 3990, 4043, 4086, 4110, 4146, 4240};
constexpr double kChargeHigh[21] = {3000, 3465, 3533, 3578, 3621, 3666, 3714,
                                    3759, 3799, 3845, 3892, 3937, 3980, 4020,
                                    4063, 4116, 4175, 4200, 4300, 4300, 4300};

// Interpolates linearly between the 5 % points. At level 42, i is 8, so kLoadLow gives 3575 + 69 x
// 2 / 5 = 3602.6 mV. Levels below 100 keep i at 19 or less, so i + 1 stays inside the table.
double table_voltage(const double* table, double level) {
    if (level <= 0) return table[0];
    if (level >= 100) return table[20];
    const int i = static_cast<int>(level / 5);
    return table[i] + (table[i + 1] - table[i]) * (level - 5.0 * i) / 5.0;
}

// Register addresses and bits.
constexpr uint8_t kRegChargeVoltage = 0x01, kRegChargeCurrent = 0x03, kRegInputCurrent = 0x06,
                  kRegTermination = 0x09, kRegControl0 = 0x0F, kRegControl1 = 0x10,
                  kRegControl2 = 0x11, kRegStatus0 = 0x1B, kRegStatus1 = 0x1C, kRegStatus2 = 0x1D,
                  kRegFlag0 = 0x22, kRegMask0 = 0x28, kRegAdcControl = 0x2E, kRegIbus = 0x31,
                  kRegIbat = 0x33, kRegVbus = 0x35, kRegVbat = 0x3B, kRegVsys = 0x3D, kRegTs = 0x3F,
                  kRegTdie = 0x41, kRegPartInfo = 0x48;
constexpr uint8_t kFirstReadOnly = 0x1B, kLastReadOnly = 0x27;

}  // namespace

Bq25798Model::Bq25798Model() {
    // The registers are set before /INT is driven, so the line starts released over a defined
    // register state.
    reset_registers_locked();
    // /INT is open drain with the board's pull-up: high while the chip does not pull it.
    board_gpio_drive_input(MirtHalGpioPinChargerInt, true);
}

// Positive current picks the charge tables; zero and negative pick the load tables. The weight
// blends between the 300 mA and 2500 mA curves: at 1400 mA it is (1400 - 300) / 2200 = 0.5, the
// midpoint. Outside that span it is clamped to one curve.
double Bq25798Model::cell_voltage(double level, double current_ma) {
    const bool charging = current_ma > 0;
    const double low = table_voltage(charging ? kChargeLow : kLoadLow, level);
    const double high = table_voltage(charging ? kChargeHigh : kLoadHigh, level);
    double weight = (std::fabs(current_ma) - 300.0) / 2200.0;
    if (weight < 0) weight = 0;
    if (weight > 1) weight = 1;
    return low + (high - low) * weight;
}

void Bq25798Model::reset_registers_locked() {
    memset(regs_, 0, sizeof regs_);
    // 16-bit fields are stored high byte first at 10 units per LSB: 0x01A4 = 420 gives 4200 mV,
    // 0x64 = 100 gives 1000 mA, and 0x012C = 300 gives 3000 mA.
    regs_[kRegChargeVoltage] = 0x01;  // 4200 mV
    regs_[kRegChargeVoltage + 1] = 0xA4;
    regs_[kRegChargeCurrent] = 0x00;  // 1000 mA
    regs_[kRegChargeCurrent + 1] = 0x64;
    regs_[kRegInputCurrent] = 0x01;  // 3000 mA
    regs_[kRegInputCurrent + 1] = 0x2C;
    regs_[kRegControl0] = 0xA2;  // EN_CHG, EN_TERM
    regs_[kRegControl1] = 0x85;  // watchdog 40 s
    regs_[0x14] = 0x16;
    regs_[kRegAdcControl] = 0x30;
    regs_[kRegPartInfo] = (3 << 3) | 1;  // BQ25798, revision 1
}

uint8_t Bq25798Model::chg_stat_locked() const {
    switch (state_) {
        case Bq25798ModelChargeState::NotCharging:
            return 0;
        case Bq25798ModelChargeState::Trickle:
            return 1;
        case Bq25798ModelChargeState::PreCharge:
            return 2;
        case Bq25798ModelChargeState::Fast:
            return 3;
        case Bq25798ModelChargeState::Taper:
            return 4;
        case Bq25798ModelChargeState::TopOff:
            return 6;
        case Bq25798ModelChargeState::Done:
            return 7;
        case Bq25798ModelChargeState::Auto:
            break;
    }
    // In Auto mode, charging needs the adapter, the cell and EN_CHG (bit 5 of CONTROL0). From 100
    // % it reports done, from 95 % taper, below 2 % pre-charge, otherwise fast.
    if (!vbus_ || !battery_ || !(regs_[kRegControl0] & 0x20)) return 0;
    if (level_ >= 100) return 7;
    if (level_ >= 95) return 4;
    return level_ < 2 ? 2 : 3;
}

int32_t Bq25798Model::battery_current_locked() const {
    if (!battery_) return 0;
    const uint8_t stat = chg_stat_locked();
    // Codes 1 to 4 and 6 draw charge current; 5 is reserved, and 0 and 7 draw none.
    if (stat >= 1 && stat <= 6 && stat != 5) {
        const int32_t charge =
            ((regs_[kRegChargeCurrent] << 8 | regs_[kRegChargeCurrent + 1]) & 0x1FF) * 10;
        const int32_t input =
            ((regs_[kRegInputCurrent] << 8 | regs_[kRegInputCurrent + 1]) & 0x1FF) * 10;
        // Takes the lower of the two 9-bit limits. With the defaults min(1000, 3000) = 1000 mA for
        // fast charging, 250 mA in taper or top-off, and 100 mA in trickle or pre-charge.
        int32_t current = charge < input ? charge : input;
        if (stat == 4 || stat == 6) current /= 4;
        if (stat <= 2) current /= 10;
        return current;
    }
    // Without charging the cell carries nothing while the adapter is present; otherwise it
    // supplies the load, shown as a negative current.
    return vbus_ ? 0 : -static_cast<int32_t>(load_ma_);
}

void Bq25798Model::put16(uint8_t address, int32_t value) {
    // Negative values keep their low 16 bits in two's complement, so a 200 mA discharge reads as
    // 0xFF38.
    regs_[address] = static_cast<uint8_t>((value >> 8) & 0xFF);
    regs_[address + 1] = static_cast<uint8_t>(value & 0xFF);
}

void Bq25798Model::update_locked() {
    regs_[kRegStatus0] = vbus_ ? 0x09 : 0x00;  // VBUS present, power good
    regs_[kRegStatus1] = static_cast<uint8_t>(chg_stat_locked() << 5 | (vbus_ ? 0x0E : 0));
    regs_[kRegStatus2] = battery_ ? 0x01 : 0x00;
    // Bit 7 of the ADC control register starts the conversions; the default 0x30 lacks it, so the
    // ADC results stay 0 until the firmware sets it.
    if (!(regs_[kRegAdcControl] & 0x80)) return;  // conversions off: results stay
    const int32_t ibat = battery_current_locked();
    double vbat = battery_ ? cell_voltage(level_, ibat) : 0;
    if (battery_ && noise_mv_) {
        // A linear congruential step. The noise is spread over -noise..+noise mV; with 5 mV the
        // span is 11 and the offset is (seed >> 8) % 11 - 5.
        noise_seed_ = noise_seed_ * 1103515245u + 12345u;
        const int32_t span = static_cast<int32_t>(2 * noise_mv_ + 1);
        vbat += static_cast<int32_t>((noise_seed_ >> 8) % static_cast<uint32_t>(span)) -
                static_cast<int32_t>(noise_mv_);
    }
    const int32_t vbus = vbus_ ? static_cast<int32_t>(vbus_mv_) : 0;
    // Bus current is the charging power over the bus voltage plus the load taken at 3.8 V: a 200
    // mA load on 5000 mV adds 200 x 3.8 / 5 = 152 mA.
    const int32_t ibus = vbus_ ? static_cast<int32_t>((ibat > 0 ? ibat : 0) * vbat / vbus_mv_ +
                                                      load_ma_ * 3.8 / (vbus_mv_ / 1000.0))
                               : 0;
    put16(kRegIbus, ibus);
    put16(kRegIbat, ibat);
    put16(kRegVbus, vbus);
    put16(kRegVbat, static_cast<int32_t>(vbat));
    // VSYS never reads below 3500 mV, however low the cell is.
    put16(kRegVsys, static_cast<int32_t>(vbat > 3500 ? vbat : 3500));
    put16(kRegTs, 512);   // 50 % of the reference: 25 degrees on the thermistor
    put16(kRegTdie, 66);  // 33 degrees
}

void Bq25798Model::set_flag_locked(int bit) {
    // Flag bits count on across the flag registers from FLAG0: bit 9 is bit 1 of the register
    // after it.
    regs_[kRegFlag0 + bit / 8] |= static_cast<uint8_t>(1u << (bit % 8));
}

namespace {
// A low-then-high pulse on /INT, released back to the pull-up level.
void pulse_int() {
    board_gpio_drive_input(MirtHalGpioPinChargerInt, false);
    board_gpio_drive_input(MirtHalGpioPinChargerInt, true);
}
}  // namespace

void Bq25798Model::set_vbus(bool present, uint32_t voltage_mv) {
    bool interrupt = false;
    std::function<void()> hook;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        const bool changed = present != vbus_;
        vbus_ = present;
        // A voltage of 0 means 5000 mV. The voltage is updated even when presence is unchanged,
        // but then no flag, interrupt or hook follows.
        vbus_mv_ = voltage_mv ? voltage_mv : 5000;
        if (!changed) return;
        set_flag_locked(0);
        // The input current limit returns to its default when an adapter is plugged in.
        if (present) put16(kRegInputCurrent, 300);
        // Bit 0 of MASK0 suppresses the /INT pulse, but the flag is still set.
        interrupt = !(regs_[kRegMask0] & 0x01);
        // Plugging in an adapter wakes the chip from ship mode; unplugging it completes a pending
        // ship request.
        if (present && ship_) {
            ship_ = false;
            hook = on_wake;
        } else if (!present && ship_pending_) {
            ship_pending_ = false;
            ship_ = true;
            hook = on_ship_mode;
        }
    }
    // These run after the lock is released, so a GPIO watcher or hook that calls back into the
    // model does not find the mutex held.
    if (interrupt) pulse_int();
    if (hook) hook();
}

void Bq25798Model::set_battery(double level_percent, bool present) {
    std::lock_guard<std::mutex> lock(mutex_);
    // The level is clamped to 0..100 %.
    level_ = level_percent < 0 ? 0 : level_percent > 100 ? 100 : level_percent;
    battery_ = present;
}

void Bq25798Model::set_charge_state(Bq25798ModelChargeState state) {
    std::lock_guard<std::mutex> lock(mutex_);
    state_ = state;
}

void Bq25798Model::set_adc_noise(uint32_t noise_mv) {
    std::lock_guard<std::mutex> lock(mutex_);
    noise_mv_ = noise_mv;
}

void Bq25798Model::set_load(uint32_t load_ma) {
    std::lock_guard<std::mutex> lock(mutex_);
    load_ma_ = load_ma;
}

double Bq25798Model::level() {
    std::lock_guard<std::mutex> lock(mutex_);
    return level_;
}

bool Bq25798Model::ship_mode() {
    std::lock_guard<std::mutex> lock(mutex_);
    return ship_;
}

uint8_t Bq25798Model::reg(uint8_t address) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Unlike i2c_read, this neither recomputes the registers nor clears the flags.
    return address < kRegisters ? regs_[address] : 0;
}

std::string Bq25798Model::status_json() {
    std::lock_guard<std::mutex> lock(mutex_);
    static const char* const kStates[] = {"not_charging", "trickle",  "pre_charge", "fast",
                                          "taper",        "reserved", "top_off",    "done"};
    // The registers are recomputed first so the JSON shows current figures. kStates covers every
    // CHG_STAT code from 0 to 7.
    update_locked();
    const int32_t vbat = regs_[kRegVbat] << 8 | regs_[kRegVbat + 1];
    // snprintf truncates anything longer than the 400-byte buffer.
    char text[400];
    snprintf(text, sizeof text,
             "{\"level\":%.1f,\"present\":%s,\"voltage_mv\":%d,\"current_ma\":%d,"
             "\"charger_state\":\"%s\",\"charge_enabled\":%s,\"ship_mode\":%s,"
             "\"ship_mode_pending\":%s,\"input_limit_ma\":%d,\"charge_limit_ma\":%d}",
             level_, battery_ ? "true" : "false", battery_ ? vbat : 0, battery_current_locked(),
             kStates[chg_stat_locked()], (regs_[kRegControl0] & 0x20) ? "true" : "false",
             ship_ ? "true" : "false", ship_pending_ ? "true" : "false",
             ((regs_[kRegInputCurrent] << 8 | regs_[kRegInputCurrent + 1]) & 0x1FF) * 10,
             ((regs_[kRegChargeCurrent] << 8 | regs_[kRegChargeCurrent + 1]) & 0x1FF) * 10);
    return text;
}

void Bq25798Model::write_reg_locked(uint8_t address, uint8_t value, std::function<void()>* hook) {
    // Writes past the register file, to the part info, or to the status and flag range 0x1B..0x27
    // are dropped.
    if (address >= kRegisters || address == kRegPartInfo) return;
    if (address >= kFirstReadOnly && address <= kLastReadOnly) return;
    // REG_RST resets every register, and the written value itself is not stored.
    if (address == kRegTermination && (value & 0x40)) {  // REG_RST
        reset_registers_locked();
        return;
    }
    // WD_RST is cleared before storing, so it always reads back as 0.
    if (address == kRegControl1) value &= static_cast<uint8_t>(~0x08);  // WD_RST self-clears
    if (address == kRegControl2) {
        // SDRV codes 1 and 2 request ship mode, which waits while an adapter is present; code 3
        // resets the registers and runs on_power_reset without storing the value.
        const uint8_t sdrv = (value >> 1) & 3;
        value &= static_cast<uint8_t>(~0x06);  // the switch request self-clears
        if (sdrv == 1 || sdrv == 2) {
            if (vbus_) {
                ship_pending_ = true;  // the battery is disconnected once the adapter is gone
            } else {
                ship_ = true;
                *hook = on_ship_mode;
            }
        } else if (sdrv == 3) {
            reset_registers_locked();
            *hook = on_power_reset;
            return;
        }
    }
    regs_[address] = value;
}

bool Bq25798Model::i2c_write(const uint8_t* data, size_t size) {
    // An empty write succeeds and leaves the pointer unchanged, even in ship mode.
    if (size == 0) return true;
    std::function<void()> hook;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // In ship mode both writes and reads fail.
        if (ship_) return false;  // no supply: the chip is dark
        // The pointer is 8 bits wide and wraps at 256; addresses past the register file are
        // ignored on write and read as 0.
        pointer_ = data[0];
        for (size_t i = 1; i < size; i++) {
            write_reg_locked(pointer_, data[i], &hook);
            pointer_++;
        }
    }
    if (hook) hook();
    return true;
}

bool Bq25798Model::i2c_read(uint8_t* data, size_t size) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (ship_) return false;
    update_locked();
    for (size_t i = 0; i < size; i++) {
        const uint8_t address = pointer_++;
        data[i] = address < kRegisters ? regs_[address] : 0;
        // Reading a flag register clears it, so a second read returns 0 until the next event.
        if (address >= kRegFlag0 && address < kRegFlag0 + 4) regs_[address] = 0;  // read clears
    }
    return true;
}
