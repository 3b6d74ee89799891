/*
 * Drives a battery charger through a caller-supplied I2C handle. Every public call builds a Bus
 * that acquires the handle on construction and releases it on destruction. As a result, a
 * read-modify-write or a whole configuration runs without releasing the bus between transfers.
 * Each call chains its transfers with && and returns false at the first failure, skipping the
 * remaining steps. ADC values are big-endian words, flags are assembled little-endian, and the
 * limit setters write 16-bit values in steps of 10 mA or 10 mV.
 */
#include "drivers/bq25798/bq25798.h"

#include "mirt/core/check.h"

namespace {

constexpr uint8_t kRegChargeVoltage = 0x01, kRegChargeCurrent = 0x03, kRegInputCurrent = 0x06,
                  kRegTermination = 0x09, kRegControl0 = 0x0F, kRegControl1 = 0x10,
                  kRegControl2 = 0x11, kRegControl3 = 0x12, kRegControl5 = 0x14, kRegNtc0 = 0x17,
                  kRegNtc1 = 0x18, kRegStatus0 = 0x1B, kRegFault0 = 0x20, kRegFlag0 = 0x22,
                  kRegMask0 = 0x28, kRegAdcControl = 0x2E, kRegIbus = 0x31, kRegPartInfo = 0x48;
// Written as a whole byte, so every other bit of the ADC control register is cleared.
constexpr uint8_t kAdcContinuous = 0x80;

// Holds the bus for the lifetime of one operation.
class Bus {
public:
    // A temporary Bus(bus) lives until the end of its full expression. That keeps the bus held
    // through both transfers of a modify.
    explicit Bus(MirtHalI2cHandle* bus) : bus_(bus) { mirt_hal_i2c_acquire(bus_); }
    ~Bus() { mirt_hal_i2c_release(bus_); }
    Bus(const Bus&) = delete;
    Bus& operator=(const Bus&) = delete;

    bool read(uint8_t reg, uint8_t* data, size_t size) {
        return mirt_hal_i2c_read_mem(bus_, BQ25798_ADDRESS, reg, data, size, BQ25798_TIMEOUT_MS);
    }
    bool write(uint8_t reg, uint8_t value) {
        return mirt_hal_i2c_write_reg_8(bus_, BQ25798_ADDRESS, reg, value, BQ25798_TIMEOUT_MS);
    }
    bool write16(uint8_t reg, uint16_t value) {
        return mirt_hal_i2c_write_reg_16(bus_, BQ25798_ADDRESS, reg, value, BQ25798_TIMEOUT_MS);
    }
    // Read, change the bits in `mask` to `bits`, write back.
    bool modify(uint8_t reg, uint8_t mask, uint8_t bits) {
        uint8_t value = 0;
        if (!read(reg, &value, 1)) return false;
        // Bits outside `mask` keep their read value. Bits of `bits` outside `mask` are ignored.
        return write(reg, static_cast<uint8_t>((value & ~mask) | (bits & mask)));
    }

private:
    MirtHalI2cHandle* bus_;
};

int16_t be16(const uint8_t* p) {
    // The first byte is the high byte: {0xFF, 0xEC} gives −20.
    return static_cast<int16_t>(p[0] << 8 | p[1]);
}

}  // namespace

bool bq25798_read_part_info(MirtHalI2cHandle* bus, uint8_t* part_number, uint8_t* revision) {
    mirt_check(part_number && revision);
    uint8_t value = 0;
    if (!Bus(bus).read(kRegPartInfo, &value, 1)) return false;
    *part_number = (value >> 3) & 0x07;
    *revision = value & 0x07;
    return true;
}

bool bq25798_reset_registers(MirtHalI2cHandle* bus) {
    // Sets bit 0x40 of register 0x09 and leaves its other bits as read.
    return Bus(bus).modify(kRegTermination, 0x40, 0x40);
}

bool bq25798_configure(MirtHalI2cHandle* bus) {
    Bus b(bus);
    return b.modify(kRegControl1, 0x0F, 0x08) &&  // WD_RST, watchdog off
           b.write(kRegMask0, 0xFE) && b.write(kRegMask0 + 1, 0xFF) &&
           b.write(kRegMask0 + 2, 0xFF) && b.write(kRegMask0 + 3, 0xFF) &&
           b.write(kRegAdcControl, kAdcContinuous) && b.write(kRegControl2, 0x00) &&
           b.modify(kRegControl3, 0x10, 0x10) &&  // PFM_FWD_DIS
           b.modify(kRegControl5, 0xA2, 0xA0) &&  // SFET_PRESENT, EN_IBAT, EN_EXTILIM off
           b.write(kRegNtc0, 0x72) && b.write(kRegNtc1, 0x34);
}

bool bq25798_read_status(MirtHalI2cHandle* bus, Bq25798Status* status) {
    mirt_check(status);
    Bus b(bus);
    // Two separate reads, sized by the struct's arrays. A failed status read skips the fault read.
    return b.read(kRegStatus0, status->status, sizeof status->status) &&
           b.read(kRegFault0, status->fault, sizeof status->fault);
}

bool bq25798_read_flags(MirtHalI2cHandle* bus, uint32_t* flags) {
    mirt_check(flags);
    uint8_t raw[4] = {};
    if (!Bus(bus).read(kRegFlag0, raw, sizeof raw)) return false;
    *flags = raw[0] | raw[1] << 8 | raw[2] << 16 | static_cast<uint32_t>(raw[3]) << 24;
    return true;
}

bool bq25798_read_adc(MirtHalI2cHandle* bus, Bq25798Adc* adc) {
    mirt_check(adc);
    // IBUS 0x31 to TDIE 0x41 in one transfer.
    uint8_t raw[0x43 - kRegIbus] = {};
    if (!Bus(bus).read(kRegIbus, raw, sizeof raw)) return false;
    // Maps a register to its offset in the buffer: 0x3B reads raw[10] and raw[11].
    auto at = [&](uint8_t reg) { return be16(&raw[reg - kRegIbus]); };
    adc->ibus_ma = at(0x31);
    adc->ibat_ma = at(0x33);
    // The unsigned cast keeps the 16-bit pattern, so 0xFFFF reads as 65535 rather than −1.
    adc->vbus_mv = static_cast<uint16_t>(at(0x35));
    adc->vbat_mv = static_cast<uint16_t>(at(0x3B));
    adc->vsys_mv = static_cast<uint16_t>(at(0x3D));
    adc->ts_percent = static_cast<uint16_t>(at(0x3F)) * 0.0976563f;
    // Half a degree per count: a raw −20 gives −10 °C.
    adc->tdie_c = at(0x41) * 0.5f;
    return true;
}

bool bq25798_set_charge_voltage_limit(MirtHalI2cHandle* bus, uint32_t voltage_mv) {
    // Integer division drops the remainder: 4205 mV and 4200 mV both write 420. The value is
    // masked to 11 bits.
    return Bus(bus).write16(kRegChargeVoltage, static_cast<uint16_t>((voltage_mv / 10) & 0x7FF));
}

bool bq25798_set_charge_current_limit(MirtHalI2cHandle* bus, uint32_t current_ma) {
    // The check keeps the 10 mA count at or below 500, within the 9-bit mask's 511.
    mirt_check(current_ma <= 5000);
    return Bus(bus).write16(kRegChargeCurrent, static_cast<uint16_t>((current_ma / 10) & 0x1FF));
}

bool bq25798_set_input_current_limit(MirtHalI2cHandle* bus, uint32_t current_ma) {
    // 3300 mA becomes 330, inside the 9-bit field.
    mirt_check(current_ma <= 3300);
    return Bus(bus).write16(kRegInputCurrent, static_cast<uint16_t>((current_ma / 10) & 0x1FF));
}

bool bq25798_set_charge_enabled(MirtHalI2cHandle* bus, bool enabled) {
    // Changes only bit 5 of control register 0.
    return Bus(bus).modify(kRegControl0, 0x20, enabled ? 0x20 : 0x00);
}

bool bq25798_set_adc_enabled(MirtHalI2cHandle* bus, bool enabled) {
    return Bus(bus).write(kRegAdcControl, enabled ? kAdcContinuous : 0x00);
}

bool bq25798_set_power_switch(MirtHalI2cHandle* bus, Bq25798PowerSwitch mode) {
    // Places the mode in bits 2..1 and always sets bit 0; mode 2 writes 0x05. Bits 7..3 keep their
    // read value.
    return Bus(bus).modify(kRegControl2, 0x07, static_cast<uint8_t>(mode << 1 | 0x01));
}
