// Serial audio interface (SAI) feeding the speaker amplifier: master transmitter, 16-bit mono
// samples sent in both slots of an I2S frame at 44.1 kHz. The DMA runs in circular mode over one
// buffer and interrupts after each half: the firmware refills the half that has just been sent
// while the other plays. The amplifier's enable line is the driver's business (ns4168).
#pragma once

#include <cstddef>
#include <cstdint>

typedef enum : uint8_t {
    MirtHalSaiEventHalfTransfer = 0,      // the first half has been sent
    MirtHalSaiEventTransferComplete = 1,  // the second half has been sent; the DMA wraps
} MirtHalSaiEvent;

// Runs in interrupt context.
typedef void (*MirtHalSaiCallback)(MirtHalSaiEvent event, void* context);

constexpr uint32_t MIRT_HAL_SAI_SAMPLE_RATE = 44100;

// Clock set-up (master-clock divider for 44.1 kHz); part of the hardware initialisation.
void mirt_hal_sai_init();
// The DMA buffer: `depth` samples (an even number > 0); the DMA block is depth x 2 bytes. Only
// while stopped.
void mirt_hal_sai_set_buffer(int16_t* buffer, size_t depth);
void mirt_hal_sai_set_callback(MirtHalSaiCallback callback, void* context);
// DMA start in circular mode over the whole buffer, SAI enable. Needs a buffer.
void mirt_hal_sai_start();
// SAI disable, DMA stop. When it returns no further interrupt of the stopped transfer reaches
// the callback.
void mirt_hal_sai_stop();
bool mirt_hal_sai_is_running();
// Master-clock divider for a kernel clock of `kernel_hz`: x = f / (256 x 44100), floor(x), plus
// one when the first decimal of x is 9.
uint32_t mirt_hal_sai_mckdiv(uint32_t kernel_hz);
