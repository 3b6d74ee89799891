// I2C bus 1 over the board's bus model (board/i2c_bus.h). Transfers complete before the call
// returns; the bus lock is a firmware mutex, as on the device.
#include "mirt_hal/i2c.h"

#include <cstring>

#include "board/i2c_bus.h"
#include "mirt/core/check.h"
#include "mirt/core/mutex.h"

struct MirtHalI2cHandle {
    MirtMutex* mutex;
};

namespace {

MirtHalI2cHandle g_bus1{};

MirtHalI2cHandle* checked(MirtHalI2cHandle* handle) {
    if (handle != &g_bus1) mirt_crash("Invalid argument");
    return handle;
}

uint8_t address7(uint8_t address8) {
    return static_cast<uint8_t>(address8 >> 1);
}

}  // namespace

MirtHalI2cHandle* const mirt_hal_i2c_handle_1 = &g_bus1;

void mirt_hal_i2c_acquire(MirtHalI2cHandle* handle) {
    checked(handle);
    // Created once, on first use, before any thread may take it: threads that acquire the bus
    // later only read the handle.
    static MirtMutex* const mutex = handle->mutex = mirt_mutex_alloc(MirtMutexTypeNormal);
    mirt_check(mirt_mutex_acquire(mutex, MirtWaitForever) == MirtStatusOk);
}

void mirt_hal_i2c_release(MirtHalI2cHandle* handle) {
    checked(handle);
    mirt_check(handle->mutex);
    mirt_check(mirt_mutex_release(handle->mutex) == MirtStatusOk);
}

bool mirt_hal_i2c_read_mem(MirtHalI2cHandle* handle, uint8_t address, uint8_t reg, uint8_t* data,
                           size_t size, uint32_t /*timeout_ms*/) {
    checked(handle);
    mirt_check(data || size == 0);
    return board_i2c_transfer(address7(address), &reg, 1, data, size);
}

bool mirt_hal_i2c_read_reg_8(MirtHalI2cHandle* handle, uint8_t address, uint8_t reg, uint8_t* value,
                             uint32_t timeout_ms) {
    return mirt_hal_i2c_read_mem(handle, address, reg, value, 1, timeout_ms);
}

bool mirt_hal_i2c_write_reg_8(MirtHalI2cHandle* handle, uint8_t address, uint8_t reg, uint8_t value,
                              uint32_t /*timeout_ms*/) {
    checked(handle);
    const uint8_t bytes[2] = {reg, value};
    return board_i2c_transfer(address7(address), bytes, sizeof bytes, nullptr, 0);
}

bool mirt_hal_i2c_write_reg_16(MirtHalI2cHandle* handle, uint8_t address, uint8_t reg,
                               uint16_t value, uint32_t /*timeout_ms*/) {
    checked(handle);
    const uint8_t bytes[3] = {reg, static_cast<uint8_t>(value >> 8),
                              static_cast<uint8_t>(value & 0xFF)};
    return board_i2c_transfer(address7(address), bytes, sizeof bytes, nullptr, 0);
}
