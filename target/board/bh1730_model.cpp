/*
 * Models the BH1730 light sensor as a 32-byte register file behind the I2C bus. A write must start
 * with a command byte, whose low five bits set the register pointer; further bytes go to
 * successive registers and wrap at 32. Every read first recomputes the DATA0/DATA1 counts from the
 * set lux and the programmed gain and timing, then returns bytes from the pointer on. One mutex
 * guards the registers, the pointer and the lux. The chip is a singleton that is never freed and
 * is attached to the bus once.
 */
#include "board/bh1730_model.h"

#include <array>
#include <cmath>
#include <mutex>

#include "board/i2c_bus.h"

namespace {

constexpr uint8_t kRegControl = 0x00;
constexpr uint8_t kRegTiming = 0x01;
constexpr uint8_t kRegGain = 0x07;
constexpr uint8_t kRegPartId = 0x12;
constexpr uint8_t kRegData0Low = 0x14;
constexpr uint8_t kControlPower = 0x01;
constexpr uint8_t kControlAdcEnable = 0x02;
constexpr uint8_t kControlAdcValid = 0x10;
constexpr uint8_t kCommand = 0x80;
constexpr uint8_t kCommandTransactionMask = 0x60;
constexpr uint8_t kPartId = 0x71;
// Daylight-like light: the infrared channel sees half of what the visible one does; the
// datasheet's coefficients for 0.26 <= DATA1/DATA0 < 0.55.
constexpr double kRatio = 0.5;
constexpr double kCoeff0 = 0.795;
constexpr double kCoeff1 = 0.859;

class Bh1730 : public BoardI2cDevice {
public:
    Bh1730() {
        registers_.fill(0);
        // With the TIMING default 0xDA, the formula in board_bh1730_counts gives 256 - 218 = 38
        // cycles: 2.8 us x 964 x 38 is about 102.57 ms.
        registers_[kRegTiming] = 0xDA;
        registers_[kRegPartId] = kPartId;
    }

    bool i2c_write(const uint8_t* data, size_t size) override {
        std::lock_guard<std::mutex> lock(mutex_);
        // An empty write, or one whose first byte lacks the command bit, is refused with false and
        // leaves the pointer as it was.
        if (size == 0 || (data[0] & kCommand) == 0) return false;
        // Special commands are accepted but change no register and leave the pointer where it was.
        if ((data[0] & kCommandTransactionMask) != 0) return true;  // special commands: accepted
        pointer_ = data[0] & 0x1F;
        // The pointer keeps running after the write, so a following read starts just past the last
        // byte written.
        for (size_t i = 1; i < size; i++) write_register((uint8_t)(pointer_++ & 0x1F), data[i]);
        return true;
    }

    bool i2c_read(uint8_t* data, size_t size) override {
        std::lock_guard<std::mutex> lock(mutex_);
        update_counts();
        // The counts are recomputed once per read, so a multi-byte read of DATA0 and DATA1 sees
        // one consistent measurement.
        for (size_t i = 0; i < size; i++) data[i] = registers_[pointer_++ & 0x1F];
        return true;
    }

    void set_lux(double lux) {
        std::lock_guard<std::mutex> lock(mutex_);
        // Negative values are stored as 0.
        lux_ = lux > 0 ? lux : 0;
    }

    double lux() {
        std::lock_guard<std::mutex> lock(mutex_);
        return lux_;
    }

private:
    void write_register(uint8_t reg, uint8_t value) {
        // Masking with 0x2F also drops bits 6 and 7.
        if (reg == kRegControl) value &= 0x2F;  // ADC_VALID is read-only
        // The part ID and all registers from DATA0 up are read-only, so writes to them are dropped
        // silently.
        if (reg == kRegPartId || reg >= kRegData0Low) return;
        registers_[reg] = value;
    }

    void update_counts() {
        uint16_t data0 = 0;
        uint16_t data1 = 0;
        const uint8_t control = registers_[kRegControl];
        // Both the power bit and the ADC-enable bit are needed; with either one off, the counts
        // read 0 and ADC_VALID is cleared.
        const bool measuring =
            (control & (kControlPower | kControlAdcEnable)) == (kControlPower | kControlAdcEnable);
        if (measuring) {
            // The low two bits of GAIN select the gain, e.g. 2 gives x64.
            static const uint32_t kGains[4] = {1, 2, 64, 128};
            board_bh1730_counts(lux_, kGains[registers_[kRegGain] & 0x03], registers_[kRegTiming],
                                &data0, &data1);
            registers_[kRegControl] = control | kControlAdcValid;
        } else {
            registers_[kRegControl] = control & (uint8_t)~kControlAdcValid;
        }
        registers_[kRegData0Low] = (uint8_t)(data0 & 0xFF);
        registers_[kRegData0Low + 1] = (uint8_t)(data0 >> 8);
        registers_[kRegData0Low + 2] = (uint8_t)(data1 & 0xFF);
        registers_[kRegData0Low + 3] = (uint8_t)(data1 >> 8);
    }

    std::mutex mutex_;
    std::array<uint8_t, 32> registers_;
    uint8_t pointer_ = 0;
    double lux_ = 100.0;
};

Bh1730& chip() {
    // It is never deleted, so the pointer held by the bus stays valid until exit.
    static Bh1730* instance = new Bh1730();  // soldered to the board: lives until the process ends
    return *instance;
}

// Clamps to the 16-bit range and rounds to the nearest count; zero, negative and NaN-free small
// values give 0.
uint16_t saturate(double counts) {
    if (counts <= 0) return 0;
    if (counts >= 65535.0) return 65535;
    return (uint16_t)std::lround(counts);
}

}  // namespace

void board_bh1730_counts(double lux, uint32_t gain, uint8_t itime, uint16_t* data0,
                         uint16_t* data1) {
    // Datasheet: lux = (k0 x DATA0 - k1 x DATA1) / gain x 102.6 / Tint(ms), with
    // Tint = 2.8 us x 964 x (256 - ITIME).
    const double tint_ms = 2.8e-3 * 964.0 * (256 - itime);
    // With gain 1 and the default timing: per_count = (0.795 - 0.4295) x 102.6 / 102.57, which is
    // about 0.3656 lux; 100 lux then gives 273.5, rounded to 274 counts.
    const double per_count = (kCoeff0 - kCoeff1 * kRatio) / gain * 102.6 / tint_ms;
    const double counts0 = lux / per_count;
    *data0 = saturate(counts0);
    *data1 = saturate(*data0 * kRatio);
}

void board_bh1730_attach() {
    static std::once_flag once;
    // call_once attaches the chip once, even when several threads call this at the same time.
    std::call_once(once, [] { board_i2c_attach(BOARD_BH1730_ADDRESS, &chip()); });
}

void board_light_set_lux(double lux) {
    chip().set_lux(lux);
}

double board_light_get_lux() {
    return chip().lux();
}
