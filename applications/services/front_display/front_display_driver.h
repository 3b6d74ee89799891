// The LED driver chips and the row scan, as the front display service drives them: start-up
// (register writes, warm-up transfers), frame transfers synchronised to the scan, and the
// brightness table. One static instance; the service thread calls these functions, the
// interrupt handlers only touch counters and peripherals and report completions through the
// update callback.
#pragma once

#include <cstdint>

// Called in interrupt context when the frame transfer carrying `tag` has completed.
typedef void (*FrontDisplayCallback)(void* context, uint32_t tag);

constexpr uint32_t FRONT_DISPLAY_WARMUP_TRANSFERS = 10;
constexpr uint32_t FRONT_DISPLAY_MAX_VSYNC = 10;
constexpr uint32_t FRONT_DISPLAY_SCAN_TABLE_SIZE = 24;

// The scan-order table while the output is on (all 0x20 while it is off).
extern const uint8_t FRONT_DISPLAY_SCAN_ORDER[FRONT_DISPLAY_SCAN_TABLE_SIZE];

void front_display_scan_init();
void front_display_scan_deinit();
void front_display_scan_output_enable(bool enable);

// Clears the state, builds the tables at `brightness`, sets up the link and writes the chips'
// configuration.
void front_display_driver_init(uint8_t brightness);
void front_display_driver_deinit();
void front_display_driver_set_update_callback(FrontDisplayCallback callback, void* context);
// The warm-up: empty frames until the chips and the scan are in step. False when a warm-up
// transfer never completed (the link is dead); the driver then stays dark.
bool front_display_driver_start();
// Encodes `frame` (72 x 16 x 3 bytes) and arms its transfer for the next scan pass; the update
// callback reports `tag` (non-zero) when it is out.
void front_display_driver_send_frame(const uint8_t* frame, uint32_t tag);
void front_display_driver_set_brightness(uint8_t brightness);
// Completed transfers since the last init (warm-up included).
uint32_t front_display_driver_get_refresh_count();
