// ROHM BH1730FVC ambient light sensor on I2C bus 1 (7-bit address 0x29). The model turns the
// ambient light set on the board into the counts of its two photodiode channels (DATA0 visible
// plus infrared, DATA1 infrared; daylight-like light with DATA1 = DATA0 / 2) for the gain and
// integration time programmed in its registers, as the datasheet's formula relates them. The
// counts read 0 until CONTROL switches power and the ADC on; they saturate at 65535.
#pragma once

#include <cstdint>

constexpr uint8_t BOARD_BH1730_ADDRESS = 0x29;

// Attaches the chip to the bus; further calls do nothing.
void board_bh1730_attach();
// The ambient light at the sensor, lux (negative is taken as 0).
void board_light_set_lux(double lux);
double board_light_get_lux();

// The counts the chip reports for `lux` with `gain` (1, 2, 64 or 128) and TIMING `itime`.
void board_bh1730_counts(double lux, uint32_t gain, uint8_t itime, uint16_t* data0,
                         uint16_t* data1);
