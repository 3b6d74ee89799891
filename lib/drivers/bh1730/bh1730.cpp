/*
 * Drives the light sensor on I2C bus 1. Each register access acquires the bus, does one transfer
 * with a 50 ms time-out, then releases it. Initialisation writes control, timing and gain in that
 * order and stops at the first failed write. Readings are 16-bit little-endian counts: DATA0
 * (visible plus infrared) and DATA1 (infrared). Lux is computed from the ratio DATA1 / DATA0.
 */
#include "drivers/bh1730/bh1730.h"

#include "mirt_hal/i2c.h"

namespace {

constexpr uint32_t kTimeoutMs = 50;
constexpr uint8_t kCommand = 0x80;
// About 1.0003. It scales the formula's result to the configured 102.5696 ms integration time.
constexpr float kTimeScale = 102.6f / 102.5696f;

// Every register address is ORed with the command byte 0x80 before it goes on the wire.
bool write_reg(uint8_t reg, uint8_t value) {
    mirt_hal_i2c_acquire(mirt_hal_i2c_handle_1);
    const bool ok = mirt_hal_i2c_write_reg_8(mirt_hal_i2c_handle_1, BH1730_I2C_ADDRESS,
                                             kCommand | reg, value, kTimeoutMs);
    mirt_hal_i2c_release(mirt_hal_i2c_handle_1);
    return ok;
}

bool read_mem(uint8_t reg, uint8_t* data, size_t size) {
    mirt_hal_i2c_acquire(mirt_hal_i2c_handle_1);
    const bool ok = mirt_hal_i2c_read_mem(mirt_hal_i2c_handle_1, BH1730_I2C_ADDRESS, kCommand | reg,
                                          data, size, kTimeoutMs);
    mirt_hal_i2c_release(mirt_hal_i2c_handle_1);
    return ok;
}

uint16_t le16(const uint8_t* bytes) {
    // The low byte comes first: {0x34, 0x12} gives 0x1234.
    return (uint16_t)(bytes[0] | (bytes[1] << 8));
}

}  // namespace

bool bh1730_init() {
    return write_reg(BH1730_REG_CONTROL, BH1730_CONTROL_ON) &&
           write_reg(BH1730_REG_TIMING, BH1730_TIMING_218) &&
           write_reg(BH1730_REG_GAIN, BH1730_GAIN_X1);
}

bool bh1730_read_raw(Bh1730Channel channel, uint16_t* raw) {
    // Any other channel value fails before any bus traffic.
    if (channel != Bh1730ChannelData0 && channel != Bh1730ChannelData1) return false;
    uint8_t bytes[2];
    if (!read_mem(channel == Bh1730ChannelData0 ? BH1730_REG_DATA0 : BH1730_REG_DATA1, bytes,
                  sizeof bytes)) {
        return false;
    }
    *raw = le16(bytes);
    return true;
}

bool bh1730_read_lux(float* lux) {
    uint8_t bytes[4];
    // DATA1 sits two registers after DATA0. One 4-byte read therefore returns both counts from the
    // same transfer: DATA0 in bytes 0–1 and DATA1 in bytes 2–3.
    if (!read_mem(BH1730_REG_DATA0, bytes, sizeof bytes)) return false;
    *lux = bh1730_lux_from_counts(le16(bytes), le16(bytes + 2));
    return true;
}

float bh1730_lux_from_counts(uint16_t data0, uint16_t data1) {
    // Avoids dividing by zero. With no DATA0 count the result is 0 whatever DATA1 holds.
    if (data0 == 0) return 0.0f;
    const float d0 = data0;
    const float d1 = data1;
    const float ratio = d1 / d0;
    float lux = 0.0f;
    // Each band is chosen by a strict upper bound. For 1000/100 the ratio is 0.10, so lux = 1290 −
    // 273.3 = 1016.7 before scaling.
    if (ratio < 0.26f) {
        lux = 1.290f * d0 - 2.733f * d1;
    } else if (ratio < 0.55f) {
        lux = 0.795f * d0 - 0.859f * d1;
    } else if (ratio < 1.09f) {
        lux = 0.510f * d0 - 0.345f * d1;
    } else if (ratio < 2.13f) {
        lux = 0.276f * d0 - 0.130f * d1;
    } else {
        // Ratios of 2.13 and above fall outside every band and read as 0.
        return 0.0f;
    }
    return lux * kTimeScale;
}
