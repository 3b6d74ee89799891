/*
 * Drives the LED chips over a DMA link that is timed by the row scan. Arming a transfer hooks the
 * scan-pass interrupt. That pass hooks the scan timer interrupt, which starts the DMA and unhooks
 * itself, so each arm sends once. The DMA completion then counts the transfer, turns the scan
 * table on right after the warm-up and reports the tag. All state sits in one static instance that
 * the thread functions and the handlers share.
 */
#include "front_display_driver.h"

#include <atomic>
#include <cstring>

#include "led_driver.h"
#include "mirt/core/check.h"
#include "mirt/core/kernel.h"
#include "mirt/core/log.h"
#include "mirt_hal/front_link.h"
#include "mirt_hal/front_scan.h"

const uint8_t FRONT_DISPLAY_SCAN_ORDER[FRONT_DISPLAY_SCAN_TABLE_SIZE] = {
    0x11, 0x09, 0x19, 0x05, 0x15, 0x0D, 0x1D, 0x02, 0x12, 0x0A, 0x1A, 0x06,
    0x16, 0x0E, 0x1E, 0x40, 0x50, 0x48, 0x58, 0x44, 0x54, 0x4C, 0x5C, 0x01,
};

namespace {

constexpr const char* TAG = "FrontDisplayDrv";
constexpr uint8_t SCAN_OFF = 0x20;
constexpr uint32_t WARMUP_PAUSE_MS = 5;
// Each warm-up transfer gets this many 1 ms polls before start gives up.
constexpr uint32_t WARMUP_TRANSFER_LIMIT_MS = 500;

// One register command and three 16-bit values. write_reg encodes it, and the encoder repeats the
// values for every chip. The writes go out in STARTUP_WRITES order during init.
struct StartupWrite {
    uint8_t command;
    uint16_t first, second, third;
};

constexpr StartupWrite STARTUP_WRITES[] = {
    {LedDriverCmdWriteCfg1, 0x1730, 0x1730, 0x1730},
    {LedDriverCmdWriteCfg2, 0x7FFF, 0x73FF, 0x5FFF},
    {LedDriverCmdWriteCfg3, 0x41F7, 0x41F7, 0x41F7},
    {LedDriverCmdWriteCfg4, 0x4001, 0x4001, 0x4001},
    {LedDriverCmdEnOp, 0, 0, 0},
};

struct FrontDisplayDriver {
    // The one encoded stream that every transfer sends, warm-up and frames alike. send_frame
    // re-encodes it in place before arming.
    uint8_t spi_buf[LED_DRIVER_STREAM_SIZE];
    // Maps an 8-bit channel value to the 16-bit output at the current brightness. set_brightness
    // rebuilds it.
    uint16_t gamma_lut[256];
    // For each output slot, the index of the frame pixel whose colour that slot carries.
    uint16_t index_lut[LED_DRIVER_SLOTS];
    uint8_t scan_table[FRONT_DISPLAY_SCAN_TABLE_SIZE];
    std::atomic<uint32_t> refresh_count;
    // Counts vsync bytes sent since init. It caps them at FRONT_DISPLAY_MAX_VSYNC.
    std::atomic<uint32_t> vsync_count;
    std::atomic<uint32_t> transfer_tag;  // tag of the armed transfer, 0 for warm-up
    std::atomic<FrontDisplayCallback> load_done_callback;
    std::atomic<void*> callback_context;
};

FrontDisplayDriver driver;

// `count` is the number of completions before this one. Besides init, only this handler writes it,
// so a separate load and store suffice. With 10 warm-up transfers, counts 0 to 9 report nothing.
// Count 10 is the first frame: it turns the scan on and then reports its tag.
void on_data_done(void*) {
    const uint32_t count = driver.refresh_count.load();
    driver.refresh_count.store(count + 1);
    if (count < FRONT_DISPLAY_WARMUP_TRANSFERS) return;
    // The first transfer after the warm-up turns the scan on; it and every later one is a frame.
    if (count == FRONT_DISPLAY_WARMUP_TRANSFERS) front_display_scan_output_enable(true);
    const uint32_t tag = driver.transfer_tag.load();
    const FrontDisplayCallback callback = driver.load_done_callback.load();
    // Tag 0 marks a warm-up transfer and is never reported. The callback is reloaded on every
    // completion, so once deinit clears it, no further reports are made.
    if (tag != 0 && callback) callback(driver.callback_context.load(), tag);
}

// Only the first FRONT_DISPLAY_MAX_VSYNC timer passes since init send the vsync byte ahead of the
// data.
void on_scan_timer(void*) {
    if (driver.vsync_count.load() < FRONT_DISPLAY_MAX_VSYNC) {
        const uint8_t vsync = LED_DRIVER_VSYNC_BYTE;
        mirt_hal_front_link_tx(&vsync, 1);
        driver.vsync_count.fetch_add(1);
    }
    mirt_hal_front_link_dma_start();
    mirt_hal_front_scan_timer_irq(nullptr, nullptr);
}

// The scan has finished a pass with data sync on: the next timer update starts the data.
void on_scan_pass(void*) {
    mirt_hal_front_scan_pass_irq(nullptr, nullptr);
    mirt_hal_front_scan_timer_irq(on_scan_timer, nullptr);
}

void arm_transfer(uint32_t tag) {
    // The tag is stored before the DMA and the pass interrupt are armed, so the completion handler
    // reads this transfer's tag.
    driver.transfer_tag.store(tag);
    mirt_hal_front_link_dma_arm(driver.spi_buf, LED_DRIVER_STREAM_SIZE, on_data_done, nullptr);
    mirt_hal_front_scan_pass_irq(on_scan_pass, nullptr);  // data sync on
}

// A register write goes out through the plain link transmit, not the DMA path.
void write_reg(const StartupWrite& w) {
    uint8_t stream[LED_DRIVER_REG_WRITE_SIZE];
    led_driver_encode_reg_write(stream, w.command, w.first, w.second, w.third);
    mirt_hal_front_link_tx(stream, sizeof stream);
}

}  // namespace

// The scan starts on the all-off table; only on_data_done turns the output on, after the warm-up.
void front_display_scan_init() {
    memset(driver.scan_table, SCAN_OFF, sizeof driver.scan_table);
    mirt_hal_front_scan_init(driver.scan_table, sizeof driver.scan_table);
}

void front_display_scan_deinit() {
    mirt_hal_front_scan_deinit();
}

// Also called from on_data_done in interrupt context.
void front_display_scan_output_enable(bool enable) {
    if (enable) {
        memcpy(driver.scan_table, FRONT_DISPLAY_SCAN_ORDER, sizeof driver.scan_table);
    } else {
        memset(driver.scan_table, SCAN_OFF, sizeof driver.scan_table);
    }
    mirt_hal_front_scan_load(driver.scan_table, sizeof driver.scan_table);
}

void front_display_driver_init(uint8_t brightness) {
    memset(driver.spi_buf, 0, sizeof driver.spi_buf);
    // The counters restart at zero, so every new start runs the full warm-up and vsync sequence
    // again.
    driver.refresh_count.store(0);
    driver.vsync_count.store(0);
    driver.transfer_tag.store(0);
    driver.load_done_callback.store(nullptr);
    driver.callback_context.store(nullptr);
    front_display_index_lut_generate(driver.index_lut);
    front_display_gamma_lut_generate(driver.gamma_lut, brightness, FRONT_DISPLAY_GAMMA);
    mirt_hal_front_link_init();
    for (const StartupWrite& w : STARTUP_WRITES) write_reg(w);
}

void front_display_driver_deinit() {
    mirt_hal_front_link_deinit();
    driver.load_done_callback.store(nullptr);
}

void front_display_driver_set_update_callback(FrontDisplayCallback callback, void* context) {
    driver.callback_context.store(context);
    driver.load_done_callback.store(callback);
}

// Each round pauses, arms one empty transfer and polls until the count moves. For example, 10
// warm-up transfers take at least 10 pauses plus one closing pause. On failure the count stays
// below the warm-up limit, so on_data_done never turns the scan on.
bool front_display_driver_start() {
    led_driver_encode_empty_buffer(driver.spi_buf);
    while (driver.refresh_count.load() < FRONT_DISPLAY_WARMUP_TRANSFERS) {
        const uint32_t before = driver.refresh_count.load();
        mirt_delay_ms(WARMUP_PAUSE_MS);
        arm_transfer(0);
        uint32_t waited = 0;
        while (driver.refresh_count.load() == before) {
            if (waited >= WARMUP_TRANSFER_LIMIT_MS) {
                MIRT_LOG_E(TAG, "Warm-up transfer %lu never completed", (unsigned long)before);
                return false;
            }
            mirt_delay_ms(1);
            waited++;
        }
    }
    mirt_delay_ms(WARMUP_PAUSE_MS);
    return true;
}

void front_display_driver_send_frame(const uint8_t* frame, uint32_t tag) {
    // The tag must be non-zero, because on_data_done treats tag 0 as warm-up and does not report
    // it.
    mirt_check(frame && tag != 0);
    led_driver_encode_buffer(driver.spi_buf, frame, driver.gamma_lut, driver.index_lut);
    arm_transfer(tag);
}

void front_display_driver_set_brightness(uint8_t brightness) {
    // Only the table changes; the new level shows once a frame is encoded with it.
    front_display_gamma_lut_generate(driver.gamma_lut, brightness, FRONT_DISPLAY_GAMMA);
}

uint32_t front_display_driver_get_refresh_count() {
    return driver.refresh_count.load();
}
