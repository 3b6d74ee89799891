// The board's I2C bus: chip models attach at their 7-bit address and see the bytes of each
// transfer as the chip would. Nothing here knows the firmware.
#pragma once

#include <cstddef>
#include <cstdint>

class BoardI2cDevice {
public:
    virtual ~BoardI2cDevice() = default;
    // A write transfer: the bytes after the address byte (the first is usually a register).
    // False is a NACK.
    virtual bool i2c_write(const uint8_t* data, size_t size) = 0;
    // A read transfer (after a write of the register address with a repeated start, or alone).
    // False is a NACK.
    virtual bool i2c_read(uint8_t* data, size_t size) = 0;
};

// Attaches `device` at `address7` on bus 1 (null detaches). The device must outlive its
// attachment.
void board_i2c_attach(uint8_t address7, BoardI2cDevice* device);
// While set, the device at `address7` does not answer (a broken solder joint, a dead chip).
void board_i2c_set_unresponsive(uint8_t address7, bool unresponsive);

// One transfer on bus 1 as the processor's peripheral performs it; false when nobody answered.
// `write` then `read` (either may be empty) with a repeated start between them.
bool board_i2c_transfer(uint8_t address7, const uint8_t* write, size_t write_size, uint8_t* read,
                        size_t read_size);
