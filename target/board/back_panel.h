// The back panel's board side: the SSD1320 model (ssd1320_model.h) on the display SPI bus, its
// D/C, reset and supply lines, and the tearing output that pulses once per panel refresh
// (every 16 ms). The firmware side is mirt_hal/spi.h and mirt_hal/gpio.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// Bytes clocked out on the display SPI bus (D/C is read from its line).
void board_back_panel_spi(const uint8_t* data, size_t size);

void board_back_panel_attach();
// What the panel shows: 160 x 80 bytes of gray.
std::vector<uint8_t> board_back_panel_gray();
std::string board_back_panel_status_json();
