/*
 * Drives the back-panel OLED over the display SPI bus. Each transfer holds the bus and sets the
 * data/command line first, low for commands and high for pixel data. Initialisation runs the
 * command table, clears display memory, and only then switches on the supply and wakes the panel.
 * Drawing and clearing both send the address window first, so the data that follows fills memory
 * from the same origin.
 */
#include "ssd1320.h"

#include "mirt/core/kernel.h"
#include "mirt/core/log.h"
#include "mirt_hal/gpio.h"
#include "mirt_hal/spi.h"

// Each entry is a length byte (bytes minus one) followed by the bytes. For example, 0x0F covers
// the gray-scale command plus 15 levels, 16 bytes in all. Because 0xFE and 0xFF act as markers,
// they can never be used as length bytes.
const uint8_t SSD1320_INIT_TABLE[] = {
    0x00, 0xAE,                    // display off
    0x01, 0xD5, 0x22,              // clock
    0x01, 0xA8, 0x4F,              // multiplex 80
    0x01, 0xD3, 0x78,              // display offset
    0x01, 0xA2, 0x00,              // start line
    0x00, 0xA1,                    // segment remap
    0x00, 0xC0,                    // COM scan direction
    0x01, 0xDA, 0x32,              // COM pins
    0x01, 0x81, 0x27,              // contrast
    0x01, 0xBC, 0x10,              // pre-charge voltage
    0x01, 0xD9, 0x42,              // pre-charge period
    0x01, 0xDB, 0x30,              // VCOMH
    0x01, 0xAD, 0x10,              // internal reference
    0x03, 0xD8, 0xD5, 0xF0, 0x21,  // supply and timing
    0x0F, 0xBE, 0x00, 0x02, 0x04, 0x06, 0x09, 0x0D, 0x11,
    0x15, 0x19, 0x1E, 0x24, 0x2A, 0x31, 0x38, 0x3F,  // gray-scale table
    0x01, 0x20, 0x00,                                // horizontal addressing
    0x00, 0xA4,                                      // show memory
    0x00, 0xA6,                                      // normal (not inverted)
    0xFF,
};

namespace {

constexpr const char* TAG = "Ssd1320";
constexpr uint32_t TIMEOUT_MS = 100;
// This command sequence is sent before every full-frame write, so each frame starts at the
// window's origin no matter where the last write stopped.
constexpr uint8_t WINDOW[] = {0x21, 0x00, 0x4F, 0x22, 0x00, 0x9F};
constexpr size_t CLEAR_CHUNK = 32;

// A failed transfer is only logged. The public functions return nothing, so callers cannot see the
// failure.
void send(const uint8_t* data, size_t size, bool is_data) {
    mirt_hal_spi_acquire(MirtHalSpiBusDisplay);
    mirt_hal_gpio_write(MirtHalGpioPinBackDataCommand, is_data);
    if (!mirt_hal_spi_bus_tx(MirtHalSpiBusDisplay, data, size, TIMEOUT_MS)) {
        MIRT_LOG_E(TAG, "SPI transfer of %u bytes failed", (unsigned)size);
    }
    mirt_hal_spi_release(MirtHalSpiBusDisplay);
}

void run_table(const uint8_t* table) {
    // For example, the entry 0x01, 0xD5, 0x22 sends two command bytes and advances i by 3. A 0xFE
    // entry waits the next byte's value in ms and advances by 2.
    for (size_t i = 0; table[i] != 0xFF;) {
        if (table[i] == 0xFE) {
            mirt_delay_ms(table[i + 1]);
            i += 2;
            continue;
        }
        const size_t length = (size_t)table[i] + 1;
        send(&table[i + 1], length, false);
        i += 1 + length;
    }
}

}  // namespace

void ssd1320_init() {
    mirt_hal_gpio_init_simple(MirtHalGpioPinBackPower, MirtHalGpioModeOutputPushPull);
    mirt_hal_gpio_init_simple(MirtHalGpioPinBackReset, MirtHalGpioModeOutputPushPull);
    mirt_hal_gpio_write(MirtHalGpioPinBackReset, true);
    mirt_hal_gpio_init_simple(MirtHalGpioPinBackDataCommand, MirtHalGpioModeOutputPushPull);
    mirt_hal_gpio_write(MirtHalGpioPinBackDataCommand, true);
    mirt_delay_ms(1);
    run_table(SSD1320_INIT_TABLE);
    ssd1320_clear();
    // The supply is enabled only after the memory is zeroed, so the panel lights on a blank image.
    mirt_hal_gpio_write(MirtHalGpioPinBackPower, true);
    mirt_delay_ms(5);
    ssd1320_sleep_mode(false);
    mirt_delay_ms(10);
}

void ssd1320_draw(const uint8_t* frame) {
    send(WINDOW, sizeof WINDOW, false);
    send(frame, SSD1320_FRAME_SIZE, true);
}

void ssd1320_clear() {
    static const uint8_t zeros[CLEAR_CHUNK] = {};
    send(WINDOW, sizeof WINDOW, false);
    // 6400 bytes in 32-byte chunks is exactly 200 transfers. The loop relies on SSD1320_FRAME_SIZE
    // being a multiple of CLEAR_CHUNK, or the last chunk would overrun the frame.
    for (size_t sent = 0; sent < SSD1320_FRAME_SIZE; sent += CLEAR_CHUNK) {
        send(zeros, CLEAR_CHUNK, true);
    }
}

void ssd1320_set_contrast(uint8_t value) {
    const uint8_t command[] = {0x81, value};
    send(command, sizeof command, false);
}

void ssd1320_sleep_mode(bool sleep) {
    const uint8_t command = sleep ? 0xAE : 0xAF;
    send(&command, 1, false);
}
