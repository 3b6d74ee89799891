// Readiness of the network interfaces' handles for the TCP/IP thread: one poller watches
// listener and connection handles, and any thread can wake it.
#pragma once

#include <cstddef>
#include <cstdint>

typedef struct MirtHalNetPoller MirtHalNetPoller;

// Readiness bits. Errors and hang-ups are always reported, even for a handle watched with no
// interest bits.
constexpr uint32_t MIRT_HAL_NET_POLL_IN = 1u << 0;
constexpr uint32_t MIRT_HAL_NET_POLL_OUT = 1u << 1;
constexpr uint32_t MIRT_HAL_NET_POLL_ERROR = 1u << 2;
constexpr uint32_t MIRT_HAL_NET_POLL_HANG_UP = 1u << 3;

typedef struct {
    void* context;  // as given to mirt_hal_net_poller_watch
    uint32_t events;
} MirtHalNetPollEvent;

MirtHalNetPoller* mirt_hal_net_poller_alloc();
void mirt_hal_net_poller_free(MirtHalNetPoller* poller);
// Watches `handle` for `events` (MIRT_HAL_NET_POLL_IN / _OUT), or changes what it is watched
// for; `context` comes back with its readiness.
void mirt_hal_net_poller_watch(MirtHalNetPoller* poller, int handle, uint32_t events,
                               void* context);
// Stops watching `handle` (nothing happens when it was not watched).
void mirt_hal_net_poller_forget(MirtHalNetPoller* poller, int handle);
// Waits until a watched handle is ready, a wake-up arrives or `timeout_ms` passed (negative:
// no limit). Fills at most `max` events and returns their count; a wake-up ends the wait without
// an event of its own.
size_t mirt_hal_net_poller_wait(MirtHalNetPoller* poller, MirtHalNetPollEvent* events, size_t max,
                                int32_t timeout_ms);
// Any thread: ends the current wait of `poller`, or the next one when none is running.
void mirt_hal_net_poller_wake(MirtHalNetPoller* poller);
