// SPI buses. The display bus carries the back panel's SSD1320 (its D/C, reset and supply are
// general-purpose lines, gpio.h).
#pragma once

#include <cstddef>
#include <cstdint>

typedef enum : uint8_t {
    MirtHalSpiBusDisplay = 0,
    MirtHalSpiBusCount,
} MirtHalSpiBus;

// Takes the bus for a sequence of transfers (blocks while another thread holds it).
void mirt_hal_spi_acquire(MirtHalSpiBus bus);
void mirt_hal_spi_release(MirtHalSpiBus bus);
// Sends `size` bytes; true when they went out within `timeout_ms`. The caller holds the bus.
bool mirt_hal_spi_bus_tx(MirtHalSpiBus bus, const uint8_t* data, size_t size, uint32_t timeout_ms);
