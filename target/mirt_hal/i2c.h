// I2C buses. Bus 1 carries the battery charger (7-bit 0x6B) and the ambient light sensor (0x29).
// Addresses are passed in 8-bit form (0xD6, 0x52). A bus is used by one thread at a time:
// acquire locks it, release frees it. Every transfer says whether the device answered.
#pragma once

#include <cstddef>
#include <cstdint>

typedef struct MirtHalI2cHandle MirtHalI2cHandle;

extern MirtHalI2cHandle* const mirt_hal_i2c_handle_1;

void mirt_hal_i2c_acquire(MirtHalI2cHandle* handle);
void mirt_hal_i2c_release(MirtHalI2cHandle* handle);

// Writes the register address, then reads `size` bytes with a repeated start.
bool mirt_hal_i2c_read_mem(MirtHalI2cHandle* handle, uint8_t address, uint8_t reg, uint8_t* data,
                           size_t size, uint32_t timeout_ms);
bool mirt_hal_i2c_read_reg_8(MirtHalI2cHandle* handle, uint8_t address, uint8_t reg, uint8_t* value,
                             uint32_t timeout_ms);
bool mirt_hal_i2c_write_reg_8(MirtHalI2cHandle* handle, uint8_t address, uint8_t reg, uint8_t value,
                              uint32_t timeout_ms);
// Sends the register address, then the high byte, then the low byte.
bool mirt_hal_i2c_write_reg_16(MirtHalI2cHandle* handle, uint8_t address, uint8_t reg,
                               uint16_t value, uint32_t timeout_ms);
