// TI BQ25798 buck-boost charger on an I2C bus (7-bit address 0x6B). Every operation acquires the
// bus around its transfers and says whether the chip answered; values are in mV, mA, percent and
// degrees. Multi-byte registers are big-endian.
#pragma once

#include <cstdint>

#include "mirt_hal/i2c.h"

constexpr uint8_t BQ25798_ADDRESS = 0xD6;  // 8-bit form of 0x6B
constexpr uint32_t BQ25798_TIMEOUT_MS = 50;
constexpr uint8_t BQ25798_PART_NUMBER = 3;

typedef enum : uint8_t {
    Bq25798PowerIdle = 0,
    Bq25798PowerShutdown = 1,
    Bq25798PowerOff = 2,    // ship mode
    Bq25798PowerReset = 3,  // system power reset
} Bq25798PowerSwitch;

// Charge state (register 0x1C bits 7-5).
typedef enum : uint8_t {
    Bq25798ChargeNotCharging = 0,
    Bq25798ChargeTrickle = 1,
    Bq25798ChargePreCharge = 2,
    Bq25798ChargeFast = 3,
    Bq25798ChargeTaper = 4,
    Bq25798ChargeTopOff = 6,
    Bq25798ChargeDone = 7,
} Bq25798ChargeState;

typedef struct {
    uint8_t status[5];  // registers 0x1B-0x1F
    uint8_t fault[2];   // registers 0x20-0x21
} Bq25798Status;

typedef struct {
    int32_t ibus_ma;
    int32_t ibat_ma;  // positive while charging
    uint32_t vbus_mv;
    uint32_t vbat_mv;
    uint32_t vsys_mv;
    float ts_percent;
    float tdie_c;
} Bq25798Adc;

bool bq25798_read_part_info(MirtHalI2cHandle* bus, uint8_t* part_number, uint8_t* revision);
// Writes REG_RST: every register returns to its default.
bool bq25798_reset_registers(MirtHalI2cHandle* bus);
// The start-up configuration: watchdog off, only the VBUS-present interrupt unmasked, ADC in
// continuous conversion, PFM off in forward mode, ship FET present and IBAT sensing on, external
// current limit off, the thermistor set-up.
bool bq25798_configure(MirtHalI2cHandle* bus);

bool bq25798_read_status(MirtHalI2cHandle* bus, Bq25798Status* status);
// The four interrupt flag registers (0x22-0x25) as one little-endian word; reading clears them.
bool bq25798_read_flags(MirtHalI2cHandle* bus, uint32_t* flags);
bool bq25798_read_adc(MirtHalI2cHandle* bus, Bq25798Adc* adc);

bool bq25798_set_charge_voltage_limit(MirtHalI2cHandle* bus, uint32_t voltage_mv);
// At most 5000 mA (more is a programming error).
bool bq25798_set_charge_current_limit(MirtHalI2cHandle* bus, uint32_t current_ma);
// At most 3300 mA (more is a programming error).
bool bq25798_set_input_current_limit(MirtHalI2cHandle* bus, uint32_t current_ma);
bool bq25798_set_charge_enabled(MirtHalI2cHandle* bus, bool enabled);
bool bq25798_set_adc_enabled(MirtHalI2cHandle* bus, bool enabled);
bool bq25798_set_power_switch(MirtHalI2cHandle* bus, Bq25798PowerSwitch mode);

inline bool bq25798_vbus_present(const Bq25798Status* s) {
    return s->status[0] & 0x01;
}
inline bool bq25798_battery_present(const Bq25798Status* s) {
    return s->status[2] & 0x01;
}
inline uint8_t bq25798_charge_state(const Bq25798Status* s) {
    return (s->status[1] >> 5) & 0x07;
}
