// General-purpose lines of the board that the drivers drive or watch. Lines are named by what
// they are wired to; the co-processor's request line has its own header (gpio_917.h).
#pragma once

#include <cstdint>

typedef enum : uint8_t {
    MirtHalGpioPinChargerInt = 0,   // BQ25798 /INT: input, pulled up, falling edge
    MirtHalGpioPinAudioCtrl,        // NS4168 CTRL: output; enable level and mode pulses
    MirtHalGpioPinFrontPower,       // LED matrix supply switch: output
    MirtHalGpioPinFrontLatch,       // LED driver LE line: output
    MirtHalGpioPinBackPower,        // OLED panel supply (VCC): output
    MirtHalGpioPinBackDataCommand,  // SSD1320 D/C: output
    MirtHalGpioPinBackReset,        // SSD1320 /RES: output
    MirtHalGpioPinBackTearing,      // SSD1320 tearing output: input, rising edge
    MirtHalGpioPinFrontPowerGood,   // LED matrix supply sense: input, both edges
    MirtHalGpioPinCount,
} MirtHalGpioPin;

typedef enum : uint8_t {
    MirtHalGpioModeInput = 0,
    MirtHalGpioModeOutputPushPull,
    MirtHalGpioModeOutputOpenDrain,
    MirtHalGpioModeInterruptRise,
    MirtHalGpioModeInterruptFall,
    MirtHalGpioModeInterruptRiseFall,
    MirtHalGpioModeAltFunctionPushPull,
    MirtHalGpioModeAnalog,
    MirtHalGpioModeCount,
} MirtHalGpioMode;

typedef enum : uint8_t {
    MirtHalGpioPullNo = 0,
    MirtHalGpioPullUp,
    MirtHalGpioPullDown,
    MirtHalGpioPullCount,
} MirtHalGpioPull;

typedef enum : uint8_t {
    MirtHalGpioSpeedLow = 0,
    MirtHalGpioSpeedMedium,
    MirtHalGpioSpeedHigh,
    MirtHalGpioSpeedVeryHigh,
} MirtHalGpioSpeed;

typedef void (*MirtHalGpioCallback)(void* context);

// Configures a line. An invalid mode or pull is fatal ("Incorrect GpioMode", "Incorrect
// GpioPull").
void mirt_hal_gpio_init(MirtHalGpioPin pin, MirtHalGpioMode mode, MirtHalGpioPull pull,
                        MirtHalGpioSpeed speed);
void mirt_hal_gpio_init_simple(MirtHalGpioPin pin, MirtHalGpioMode mode);
// Drives an output line; reads the level of any line.
void mirt_hal_gpio_write(MirtHalGpioPin pin, bool level);
bool mirt_hal_gpio_read(MirtHalGpioPin pin);
// Edge interrupts of a line configured with an interrupt mode: `callback` runs in interrupt
// context on every matching edge while the interrupt is enabled (adding enables it).
void mirt_hal_gpio_add_int_callback(MirtHalGpioPin pin, MirtHalGpioCallback callback,
                                    void* context);
void mirt_hal_gpio_remove_int_callback(MirtHalGpioPin pin);
void mirt_hal_gpio_enable_int(MirtHalGpioPin pin);
void mirt_hal_gpio_disable_int(MirtHalGpioPin pin);
