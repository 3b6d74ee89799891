// The board's audio path: the processor's SAI with its DMA, the NS4168 class-D amplifier behind
// it and the speaker. The DMA reads the sample buffer in real time (44 100 samples a second,
// paced by the host clock) in circular mode and raises the half and complete interrupts. The
// amplifier decodes its CTRL line (a low of 5 ms or more shuts it down; rising edges after that
// select the mode, latched once the line has stayed high for 5 ms) and plays the samples while
// it is on, silence while it is off. What the speaker plays goes to a WAV file and to a buffer
// that board control reads. Nothing here knows the firmware.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// Called on the board's interrupt thread for each half (complete = false) and each wrap
// (complete = true) of the transfer numbered `transfer`.
using BoardSaiDmaHandler = void (*)(uint32_t transfer, bool complete);

// Powers the audio path (the amplifier starts watching its CTRL line). Further calls do nothing.
void board_sai_init();

// Processor side (mirt_hal/sai.cpp). Start begins reading `buffer` (`depth` samples) from its
// first sample. Stop returns once the DMA no longer reads the buffer and raises nothing more.
void board_sai_start(const int16_t* buffer, size_t depth, uint32_t transfer,
                     BoardSaiDmaHandler handler);
void board_sai_stop();

// Slows the SAI's clock down to `scale` times 44 100 samples a second of host time (0 < scale
// <= 1; default 1). Tests that check samples under a sanitizer's slowdown give the firmware the
// same share of time a device has; the recording still counts 44 100 samples a second.
void board_sai_set_clock_scale(double scale);

// The speaker's recording: a mono 16-bit 44.1 kHz WAV file rewritten from empty (its header
// kept valid after every write). Without a file only the buffer below records.
bool board_speaker_set_file(const std::string& path);

// Samples played since the previous take (at most the last 60 s).
std::vector<int16_t> board_speaker_take();
// A WAV file image (header and samples) of `samples`.
std::vector<uint8_t> board_speaker_wav(const std::vector<int16_t>& samples);

struct BoardAudioStatus {
    bool sai_running;
    bool amplifier_on;
    uint8_t amplifier_mode;     // rising edges that selected the mode (0 before the first start)
    uint64_t samples_played;    // since power-on, silence included
    uint32_t amplifier_starts;  // power-ons of the amplifier since power-on
};
BoardAudioStatus board_audio_status();
