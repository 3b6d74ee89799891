// Serial port operations over the board's wire (board/serial_link.h). Only Usart1 has a wire: it
// goes to the network co-processor. Completion and arrival callbacks reach the firmware through
// the board's interrupt thread.
#include <atomic>

#include "board/interrupts.h"
#include "board/serial_link.h"
#include "mirt/core/check.h"
#include "mirt/core/kernel.h"
#include "mirt/core/semaphore.h"
#include "mirt_hal/serial.h"

// Only one instance exists (g_usart1). The atomic fields are written by the thread that owns the
// port and read by the irq_* functions on the board's interrupt thread.
struct MirtHalSerialHandle {
    MirtHalSerialId id;
    MirtSemaphore* owner;  // taken by the user of the port
    std::atomic<MirtHalSerialDmaCallback> tx_complete;
    std::atomic<MirtHalSerialDmaCallback> rx_complete;
    // One context is shared by both DMA completion callbacks.
    std::atomic<void*> dma_context;
    std::atomic<MirtHalSerialRxCallback> rx_callback;
    std::atomic<void*> rx_context;
    // Gates irq_rx_data: arrivals are reported only between async_rx_start and async_rx_stop or
    // release.
    std::atomic<bool> async_rx;
};

namespace {

// This code drives the processor's end of the serial link.
constexpr SerialLinkEnd kEnd = SerialLinkEnd::Processor;

// Zero-initialised, so every callback is null until a user sets one. port() fills in the id and
// the semaphore on first use.
MirtHalSerialHandle g_usart1{};

// The callback is loaded on each raise, so a callback cleared by release stops any later
// completion from reaching the old owner.
void irq_tx_complete(void* context) {
    auto* handle = static_cast<MirtHalSerialHandle*>(context);
    MirtHalSerialDmaCallback callback = handle->tx_complete.load();
    if (callback) callback(handle->dma_context.load());
}

void irq_rx_complete(void* context) {
    auto* handle = static_cast<MirtHalSerialHandle*>(context);
    MirtHalSerialDmaCallback callback = handle->rx_complete.load();
    if (callback) callback(handle->dma_context.load());
}

// Both conditions are needed. A callback set before async_rx_start hears nothing until reception
// is started.
void irq_rx_data(void* context) {
    auto* handle = static_cast<MirtHalSerialHandle*>(context);
    MirtHalSerialRxCallback callback = handle->rx_callback.load();
    if (callback && handle->async_rx.load()) {
        callback(MirtHalSerialRxEventData, handle->rx_context.load());
    }
}

// The link's callbacks do not call the firmware directly. Each one queues the matching irq_*
// function through board_interrupt_raise, so firmware callbacks run in interrupt context, as the
// header promises.
void wire_callbacks(MirtHalSerialHandle* handle) {
    serial_link_set_callbacks(kEnd,
                              SerialLinkCallbacks{
                                  [handle] { board_interrupt_raise(irq_tx_complete, handle); },
                                  [handle] { board_interrupt_raise(irq_rx_complete, handle); },
                                  [handle] { board_interrupt_raise(irq_rx_data, handle); },
                              });
}

// Any id other than Usart1 crashes. The static local runs its set-up once, thread-safe under C++
// rules: it creates a semaphore with count 1 and maximum 1 and wires the link before the first
// handle is returned.
MirtHalSerialHandle* port(MirtHalSerialId id) {
    if (id != MirtHalSerialIdUsart1) mirt_crash("Invalid serial id");
    static bool initialised = [] {
        g_usart1.id = MirtHalSerialIdUsart1;
        g_usart1.owner = mirt_semaphore_alloc(1, 1);
        wire_callbacks(&g_usart1);
        return true;
    }();
    (void)initialised;
    return &g_usart1;
}

// Any other pointer crashes, null included, so each public call below rejects handles it did not
// give out.
void check_handle(MirtHalSerialHandle* handle) {
    if (handle != &g_usart1) mirt_crash("Invalid argument");
}

}  // namespace

// Blocks with no time-out until the previous owner calls release. Any status other than Ok is
// fatal.
MirtHalSerialHandle* mirt_hal_serial_control_acquire(MirtHalSerialId id) {
    MirtHalSerialHandle* handle = port(id);
    mirt_check(mirt_semaphore_acquire(handle->owner, MirtWaitForever) == MirtStatusOk);
    return handle;
}

// The link is stopped first, so it raises no new completion. The callbacks are then cleared, so
// queued irq_* calls find null and do nothing. The board's interrupts are flushed before the
// semaphore is given back. The contexts are left as they are, but nothing reads them while the
// callbacks are null.
void mirt_hal_serial_control_release(MirtHalSerialHandle* handle) {
    check_handle(handle);
    serial_link_tx_abort(kEnd);
    serial_link_rx_dma_stop(kEnd);
    handle->tx_complete = nullptr;
    handle->rx_complete = nullptr;
    handle->rx_callback = nullptr;
    handle->async_rx = false;
    board_interrupt_flush();
    mirt_check(mirt_semaphore_release(handle->owner) == MirtStatusOk);
}

// Baud 0 crashes. Flow control is switched off and old received bytes are dropped, so a new owner
// starts from a known state.
void mirt_hal_serial_init(MirtHalSerialHandle* handle, uint32_t baud) {
    check_handle(handle);
    mirt_check(baud > 0);
    serial_link_set_baud(kEnd, baud);
    serial_link_set_flow_control(kEnd, false);
    serial_link_rx_clear(kEnd);
}

void mirt_hal_serial_set_baud_rate(MirtHalSerialHandle* handle, uint32_t baud) {
    check_handle(handle);
    mirt_check(baud > 0);
    serial_link_set_baud(kEnd, baud);
}

uint32_t mirt_hal_serial_get_baud_rate(MirtHalSerialHandle* handle) {
    check_handle(handle);
    return serial_link_get_baud(kEnd);
}

void mirt_hal_serial_set_hw_flow_control(MirtHalSerialHandle* handle, bool enabled) {
    check_handle(handle);
    serial_link_set_flow_control(kEnd, enabled);
}

void mirt_hal_serial_set_callback(MirtHalSerialHandle* handle, MirtHalSerialRxCallback callback,
                                  void* context) {
    check_handle(handle);
    // The context is stored before the callback, so an interrupt that loads the new callback also
    // finds its context.
    handle->rx_context = context;
    handle->rx_callback = callback;
}

void mirt_hal_serial_async_rx_start(MirtHalSerialHandle* handle) {
    check_handle(handle);
    // The flag is set before the check. Bytes that were already waiting raise one irq_rx_data of
    // their own, since no arrival is coming to report them. For example, 3 bytes waiting cause one
    // raise.
    handle->async_rx = true;
    if (serial_link_rx_available(kEnd) > 0) board_interrupt_raise(irq_rx_data, handle);
}

void mirt_hal_serial_async_rx_stop(MirtHalSerialHandle* handle) {
    check_handle(handle);
    // Only the gate is closed. Bytes already received stay readable with mirt_hal_serial_rx.
    handle->async_rx = false;
}

size_t mirt_hal_serial_rx_available(MirtHalSerialHandle* handle) {
    check_handle(handle);
    return serial_link_rx_available(kEnd);
}

size_t mirt_hal_serial_rx(MirtHalSerialHandle* handle, uint8_t* data, size_t size) {
    check_handle(handle);
    // A null `data` is allowed only with size 0. The result is the count the link actually read.
    mirt_check(data || size == 0);
    return serial_link_rx_read(kEnd, data, size);
}

bool mirt_hal_serial_tx(MirtHalSerialHandle* handle, const uint8_t* data, size_t size,
                        uint32_t timeout_ms) {
    check_handle(handle);
    mirt_check(data && size > 0);
    return serial_link_tx_blocking(kEnd, data, size, timeout_ms);
}

// Polls the link once per millisecond. The unsigned subtraction stays correct when the tick
// counter wraps. With timeout 0 it answers true at once on an idle link, and false after one check
// on a busy one.
bool mirt_hal_serial_tx_wait_complete(MirtHalSerialHandle* handle, uint32_t timeout_ms) {
    check_handle(handle);
    const uint32_t start = mirt_get_tick();
    while (serial_link_tx_busy(kEnd)) {
        if (mirt_get_tick() - start >= timeout_ms) return false;
        mirt_delay_ms(1);
    }
    return true;
}

void mirt_hal_serial_dma_set_callbacks(MirtHalSerialHandle* handle,
                                       MirtHalSerialDmaCallback tx_complete,
                                       MirtHalSerialDmaCallback rx_complete, void* context) {
    check_handle(handle);
    handle->dma_context = context;
    handle->tx_complete = tx_complete;
    handle->rx_complete = rx_complete;
}

// The link's answer is returned as it is: false when a transmission is already running.
bool mirt_hal_serial_dma_tx_start(MirtHalSerialHandle* handle, const uint8_t* data, size_t size) {
    check_handle(handle);
    mirt_check(data && size > 0);
    return serial_link_tx_start(kEnd, data, size);
}

void mirt_hal_serial_dma_tx_stop(MirtHalSerialHandle* handle) {
    check_handle(handle);
    serial_link_tx_abort(kEnd);
}

bool mirt_hal_serial_dma_rx_start(MirtHalSerialHandle* handle, uint8_t* buffer, size_t size) {
    check_handle(handle);
    mirt_check(buffer && size > 0);
    return serial_link_rx_dma_start(kEnd, buffer, size);
}

void mirt_hal_serial_dma_rx_stop(MirtHalSerialHandle* handle) {
    check_handle(handle);
    serial_link_rx_dma_stop(kEnd);
}

void mirt_hal_serial_clear(MirtHalSerialHandle* handle) {
    check_handle(handle);
    serial_link_rx_clear(kEnd);
}
