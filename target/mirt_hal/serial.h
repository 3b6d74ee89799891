// Serial ports. Port 6 (Usart6) is the log port; the board prints its bytes on standard output.
#pragma once

#include <cstddef>
#include <cstdint>

typedef enum {
    MirtHalSerialIdUsart1 = 0,
    MirtHalSerialIdUsart2 = 1,
    MirtHalSerialIdUsart3 = 2,
    MirtHalSerialIdUart4 = 3,
    MirtHalSerialIdUart5 = 4,
    MirtHalSerialIdUsart6 = 5,
    MirtHalSerialIdMax,
} MirtHalSerialId;

// Makes `id` the log port at `baud`: registers its log sink.
void mirt_hal_serial_control_set_logging_config(MirtHalSerialId id, uint32_t baud);

// Ports with a wire: Usart1 goes to the network co-processor. A port is owned by one user at a
// time; its callbacks run in interrupt context.
typedef struct MirtHalSerialHandle MirtHalSerialHandle;

typedef enum {
    MirtHalSerialRxEventData = 1,  // bytes are waiting for mirt_hal_serial_rx()
} MirtHalSerialRxEvent;

typedef void (*MirtHalSerialRxCallback)(MirtHalSerialRxEvent event, void* context);
typedef void (*MirtHalSerialDmaCallback)(void* context);

// Waits until the port is free and takes it. Only Usart1 can be acquired.
MirtHalSerialHandle* mirt_hal_serial_control_acquire(MirtHalSerialId id);
// Stops its transfers, drops its callbacks and frees the port for the next user.
void mirt_hal_serial_control_release(MirtHalSerialHandle* handle);
// 8N1 at `baud`, no flow control, FIFO empty.
void mirt_hal_serial_init(MirtHalSerialHandle* handle, uint32_t baud);
void mirt_hal_serial_set_baud_rate(MirtHalSerialHandle* handle, uint32_t baud);
uint32_t mirt_hal_serial_get_baud_rate(MirtHalSerialHandle* handle);
void mirt_hal_serial_set_hw_flow_control(MirtHalSerialHandle* handle, bool enabled);
// Byte-wise reception: after async_rx_start the callback hears of every arrival.
void mirt_hal_serial_set_callback(MirtHalSerialHandle* handle, MirtHalSerialRxCallback callback,
                                  void* context);
void mirt_hal_serial_async_rx_start(MirtHalSerialHandle* handle);
void mirt_hal_serial_async_rx_stop(MirtHalSerialHandle* handle);
size_t mirt_hal_serial_rx_available(MirtHalSerialHandle* handle);
size_t mirt_hal_serial_rx(MirtHalSerialHandle* handle, uint8_t* data, size_t size);
// Blocking transmission; false (and the rest dropped) when it did not leave within the time-out.
bool mirt_hal_serial_tx(MirtHalSerialHandle* handle, const uint8_t* data, size_t size,
                        uint32_t timeout_ms);
// Waits up to `timeout_ms` until no transmission runs.
bool mirt_hal_serial_tx_wait_complete(MirtHalSerialHandle* handle, uint32_t timeout_ms);
// Whole-transfer DMA. The completion callbacks run in interrupt context.
void mirt_hal_serial_dma_set_callbacks(MirtHalSerialHandle* handle,
                                       MirtHalSerialDmaCallback tx_complete,
                                       MirtHalSerialDmaCallback rx_complete, void* context);
// False while a transmission runs. `data` must stay valid until the completion.
bool mirt_hal_serial_dma_tx_start(MirtHalSerialHandle* handle, const uint8_t* data, size_t size);
void mirt_hal_serial_dma_tx_stop(MirtHalSerialHandle* handle);
// False while a reception is armed.
bool mirt_hal_serial_dma_rx_start(MirtHalSerialHandle* handle, uint8_t* buffer, size_t size);
void mirt_hal_serial_dma_rx_stop(MirtHalSerialHandle* handle);
// Empties the receive FIFO.
void mirt_hal_serial_clear(MirtHalSerialHandle* handle);
