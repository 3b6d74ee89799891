// The network co-processor model: it stands where the co-processor chip and its firmware stand
// and meets the device only over serial port 1, the request line and the reset and boot-select
// lines (board/serial_link.h). It announces its channels, answers the link's synchronisation
// and asks for re-synchronisation itself, and serves one handler per channel: Input (keys,
// encoder, mode switch from board control), Cli (its own small shell) and StatusLights (keeps
// the last preset). Board control drives it and injects link faults through this interface.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

enum class CoprocessorState : uint8_t { Off, Bootloader, Running };

struct CoprocessorStatus {
    CoprocessorState state;
    bool in_sync;
    uint32_t boots;                      // starts of its firmware since power-on
    uint32_t syncs;                      // successful synchronisations
    uint32_t bad_frames;                 // frames it dropped (and asked for a re-sync after)
    uint16_t device_ready;               // bit per channel: the device announced it
    uint16_t announced;                  // bit per channel: this side announced it
    int switch_position;                 // last reported, -1 before the first report
    std::vector<uint8_t> status_lights;  // last StatusLights payload
    bool cli_session;
};

struct CoprocessorFaults {
    bool ignore_sync = false;  // stop answering synchronisation
    bool hold_cts = false;     // keep RTS off: the device's transmissions stall
    uint16_t drop_ready = 0;   // channels it stops announcing and ignores
};

// Wires the model to the link and powers it on (it boots at once unless the reset line is low).
void coprocessor_start();

CoprocessorStatus coprocessor_get_status();
std::string coprocessor_state_name(CoprocessorState state);

// Input channel: what the chip reads from the keys, the encoder and the mode switch.
enum class CoprocessorButton : uint8_t { Ok = 0, Back = 1, Start = 2 };
bool coprocessor_button(CoprocessorButton button, bool pressed);
bool coprocessor_encoder(int16_t delta);
bool coprocessor_switch(uint8_t position);  // 0 Vesk .. 4 Settings

// StatusLights channel: the last preset and brightness the device sent.
struct CoprocessorLights {
    bool has_preset = false;
    uint8_t preset = 0;  // 0 off, 1 static colour, 2 fade, 3 rainbow, 4 blink
    uint8_t r = 0, g = 0, b = 0, a = 0;
    bool has_brightness = false;
    float brightness = 1.0f;  // 0.0 to 1.0
    uint32_t commands = 0;    // valid commands since the chip started
    uint32_t dropped = 0;     // frames that were not a valid command
};
CoprocessorLights coprocessor_get_lights();

// Faults and link control.
void coprocessor_set_faults(const CoprocessorFaults& faults);
CoprocessorFaults coprocessor_get_faults();
// Corrupts the next frame the co-processor sends (`to_device`) or receives.
void coprocessor_corrupt_next_frame(bool to_device);
// Pulses the request line and answers the sync that follows.
void coprocessor_request_sync();

// Raw access for link tests: queue a ready-made 1024-byte frame for the device, and observe
// every frame the co-processor receives (valid or not) before it is handled.
bool coprocessor_send_raw_frame(const uint8_t* frame, size_t size);
void coprocessor_set_frame_observer(
    std::function<void(const uint8_t* frame, size_t size)> observer);
// Waits until the model is running and in sync (or the time-out passes).
bool coprocessor_wait_in_sync(uint32_t timeout_ms);
