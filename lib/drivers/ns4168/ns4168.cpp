/*
 * Drives the amplifier's CTRL pin by GPIO and busy-wait delays. Initialisation leaves it low
 * (off). Power-on first resets the pin low, then sends the requested number of rising edges, then
 * waits for start-up.
 */
#include "drivers/ns4168/ns4168.h"

#include "mirt/core/check.h"
#include "mirt/core/kernel.h"
#include "mirt_hal/gpio.h"

namespace {

constexpr uint32_t kResetLowUs = 120;
constexpr uint32_t kPulseUs = 5;
constexpr uint32_t kStartupMs = 10;
constexpr uint8_t kMaxEdges = 12;

}  // namespace

void ns4168_init() {
    mirt_hal_gpio_init_simple(MirtHalGpioPinAudioCtrl, MirtHalGpioModeOutputPushPull);
    mirt_hal_gpio_write(MirtHalGpioPinAudioCtrl, false);
}

void ns4168_power_on(Ns4168Hpf mode) {
    // The edge count is the enum value itself, so it must lie in 1..kMaxEdges (12).
    mirt_check(mode >= 1 && mode <= kMaxEdges);
    mirt_hal_gpio_write(MirtHalGpioPinAudioCtrl, false);
    mirt_delay_us(kResetLowUs);
    // After the first pass, each pass drops the pin low for kPulseUs before raising it. Mode 3
    // therefore gives high, low, high, low, high: three rising edges, ending high.
    for (uint8_t edge = 0; edge < mode; edge++) {
        if (edge > 0) {
            mirt_hal_gpio_write(MirtHalGpioPinAudioCtrl, false);
            mirt_delay_us(kPulseUs);
        }
        mirt_hal_gpio_write(MirtHalGpioPinAudioCtrl, true);
        mirt_delay_us(kPulseUs);
    }
    mirt_delay_ms(kStartupMs);
}

void ns4168_power_off() {
    mirt_hal_gpio_write(MirtHalGpioPinAudioCtrl, false);
}
