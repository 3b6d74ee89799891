// The data link over the board's front panel (board/front_panel.h).
#include "mirt_hal/front_link.h"

#include "board/front_panel.h"
#include "mirt/core/check.h"

// Init only attaches the panel model, and deinit only stops a DMA transfer.
void mirt_hal_front_link_init() {
    board_front_panel_attach();
}

void mirt_hal_front_link_deinit() {
    board_front_link_dma_stop();
}

// A null `data` is fatal even when `size` is zero.
void mirt_hal_front_link_tx(const uint8_t* data, size_t size) {
    mirt_check(data);
    board_front_link_write(data, size);
}

// Both the buffer and `done` must be non-null. The buffer is passed on for the DMA to read, so it
// must outlive the transfer.
void mirt_hal_front_link_dma_arm(const uint8_t* data, size_t size, MirtHalFrontLinkCallback done,
                                 void* context) {
    mirt_check(data && done);
    board_front_link_dma_arm(data, size, done, context);
}

void mirt_hal_front_link_dma_start() {
    board_front_link_dma_start();
}
