// ROHM BH1730FVC ambient light sensor on I2C bus 1 (7-bit address 0x29). Every transaction
// acquires the bus, uses a 50 ms time-out and addresses a register with the command byte
// 0x80 | register.
#pragma once

#include <cstdint>

typedef enum : uint8_t {
    Bh1730ChannelData0 = 0,  // visible + infrared
    Bh1730ChannelData1 = 1,  // infrared
} Bh1730Channel;

constexpr uint8_t BH1730_I2C_ADDRESS = 0x52;  // 8-bit form of 0x29
constexpr uint8_t BH1730_REG_CONTROL = 0x00;
constexpr uint8_t BH1730_REG_TIMING = 0x01;
constexpr uint8_t BH1730_REG_GAIN = 0x07;
constexpr uint8_t BH1730_REG_DATA0 = 0x14;
constexpr uint8_t BH1730_REG_DATA1 = 0x16;
constexpr uint8_t BH1730_CONTROL_ON = 0x03;  // power on, ADC on
constexpr uint8_t BH1730_TIMING_218 = 0xDA;  // 38 x 964 x 2.8 us = 102.5696 ms
constexpr uint8_t BH1730_GAIN_X1 = 0x00;

// Power and ADC on, integration value 218, gain 1. False when any write failed.
bool bh1730_init();
// The 16-bit count of one channel (little-endian on the wire).
bool bh1730_read_raw(Bh1730Channel channel, uint16_t* raw);
// Both channels in one read (DATA0 then DATA1), turned into lux.
bool bh1730_read_lux(float* lux);
// The datasheet's formula for gain 1 and the 102.5696 ms integration time.
float bh1730_lux_from_counts(uint16_t data0, uint16_t data1);
