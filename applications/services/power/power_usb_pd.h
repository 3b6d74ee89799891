// The USB Type-C / Power Delivery sink on the processor's UCPD block. It follows the attached CC
// line and its Type-C current, takes the source's capabilities, requests fixed or PPS contracts,
// keeps PPS contracts alive, counts hard resets and falls back to plain Type-C current after the
// third. All protocol work runs on the thread whose event loop handles its queue (the power
// service); the interrupt handler and the timers only post messages.
#pragma once

#include <cstddef>
#include <cstdint>

#include "mirt/core/event_loop.h"
#include "mirt/core/message_queue.h"

typedef struct PowerUsbPd PowerUsbPd;

#define POWER_USB_PD_CAPS_MAX 7

typedef struct {
    uint32_t voltage_min;  // mV
    uint32_t voltage_max;  // mV
    uint32_t current_max;  // mA
    uint8_t pdo_id;        // 1-based position in the source's message
    bool is_fixed;         // false: programmable (PPS)
} PowerUsbPdCap;

typedef struct {
    uint32_t passive_mode_current;  // mA allowed without a contract
    size_t cap_number;
    uint8_t cc_line;         // 0 none, 1 CC1, 2 CC2
    uint8_t cap_id_current;  // pdo_id of the accepted capability, 0 without contract
    PowerUsbPdCap cap[POWER_USB_PD_CAPS_MAX];
} PowerUsbPdCapability;

// On the thread that will run the protocol. Hands out the module's queue, to be subscribed with
// power_usb_pd_msg_handler and the module as context.
PowerUsbPd* power_usb_pd_alloc(MirtMessageQueue** pd_queue);
// Stops the timers and the block; the queue must no longer be watched by a loop.
void power_usb_pd_free(PowerUsbPd* pd);
void power_usb_pd_msg_handler(MirtEventLoopObject* object, void* context);
// Starts the engine (once).
void power_usb_pd_start(PowerUsbPd* pd);
void power_usb_pd_get_capabilities(PowerUsbPd* pd, PowerUsbPdCapability* caps);
// A current of 0 asks for the chosen capability's maximum.
void power_usb_pd_request_power(PowerUsbPd* pd, uint32_t voltage_mv, uint32_t current_ma);
