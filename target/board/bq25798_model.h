// The BQ25798 buck-boost charger on I2C bus 1 (7-bit 0x6B) with the Li-ion cell behind it: a
// register file with the bits a driver reads and writes, the ADC results computed from a battery
// model (charge level against voltage and current, charging and full), VBUS present or not, the
// /INT line (a low pulse on MirtHalGpioPinChargerInt for every unmasked flag) and the power switch
// (ship mode, system power reset). Nothing here knows the firmware.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

#include "board/i2c_bus.h"

enum class Bq25798ModelChargeState : uint8_t {
    Auto,  // follows VBUS, EN_CHG and the level: fast charge, taper, done
    NotCharging,
    Trickle,
    PreCharge,
    Fast,
    Taper,
    TopOff,
    Done,
};

class Bq25798Model : public BoardI2cDevice {
public:
    static constexpr uint8_t kAddress = 0x6B;

    Bq25798Model();

    // Board hooks, called without the model's lock held. `on_ship_mode`: the battery was
    // disconnected (ship mode or shutdown) and stays so until VBUS comes back; `on_wake`: VBUS
    // came back in ship mode; `on_power_reset`: the charger cycled the system power.
    std::function<void()> on_ship_mode;
    std::function<void()> on_wake;
    std::function<void()> on_power_reset;

    void set_vbus(bool present, uint32_t voltage_mv = 5000);
    void set_battery(double level_percent, bool present);
    void set_charge_state(Bq25798ModelChargeState state);
    // Amplitude of the battery voltage reading's noise in mV (0: none).
    void set_adc_noise(uint32_t noise_mv);
    // The system's own draw in mA while on battery.
    void set_load(uint32_t load_ma);

    double level();
    bool ship_mode();
    uint8_t reg(uint8_t address);
    // The cell's voltage for a level and a current (positive: charging).
    static double cell_voltage(double level_percent, double current_ma);
    std::string status_json();

    bool i2c_write(const uint8_t* data, size_t size) override;
    bool i2c_read(uint8_t* data, size_t size) override;

private:
    static constexpr size_t kRegisters = 0x49;
    void reset_registers_locked();
    void update_locked();
    uint8_t chg_stat_locked() const;
    int32_t battery_current_locked() const;
    void set_flag_locked(int bit);
    void write_reg_locked(uint8_t address, uint8_t value, std::function<void()>* hook);
    void put16(uint8_t address, int32_t value);

    std::mutex mutex_;
    uint8_t regs_[kRegisters] = {};
    uint8_t pointer_ = 0;
    bool vbus_ = true;
    uint32_t vbus_mv_ = 5000;
    double level_ = 80;
    bool battery_ = true;
    Bq25798ModelChargeState state_ = Bq25798ModelChargeState::Auto;
    uint32_t noise_mv_ = 0;
    uint32_t load_ma_ = 300;
    uint32_t noise_seed_ = 1;
    bool ship_ = false;
    bool ship_pending_ = false;
};
