// The event loop: one per thread, bound to the thread that allocates it. It sleeps on the
// thread's event-loop notification word and runs, on that thread only, the callbacks of watched
// objects, timers (event_loop_timer.h), the periodic tick, deferred calls and custom events.
#pragma once

#include <cstdint>

#include "base.h"
#include "event_loop_link.h"

typedef struct MirtMessageQueue MirtMessageQueue;
typedef struct MirtSemaphore MirtSemaphore;
typedef struct MirtStreamBuffer MirtStreamBuffer;
typedef struct MirtEventFlag MirtEventFlag;

// Bits of the owner thread's notification word used by the loop.
typedef enum : uint32_t {
    MirtEventLoopFlagEvent = 1u << 0,    // an item is waiting
    MirtEventLoopFlagStop = 1u << 1,     // leave run()
    MirtEventLoopFlagTimer = 1u << 2,    // timer requests are queued
    MirtEventLoopFlagPending = 1u << 3,  // deferred callbacks are queued
    MirtEventLoopFlagCustom = 1u << 4,   // custom event bits are pending
    MirtEventLoopFlagAll = 0x1Fu,
} MirtEventLoopFlag;

typedef enum : uint32_t {
    MirtEventLoopStateStopped = 0,
    MirtEventLoopStateRunning = 1,
} MirtEventLoopState;

typedef enum : uint32_t {
    MirtEventLoopProcessStatusComplete = 0,
    MirtEventLoopProcessStatusIncomplete = 1,  // the object is still ready: process again
    MirtEventLoopProcessStatusFreeLater = 2,   // unsubscribed during its own callback
} MirtEventLoopProcessStatus;

typedef struct MirtEventLoop MirtEventLoop;

typedef void (*MirtEventLoopEventCallback)(MirtEventLoopObject* object, void* context);
typedef void (*MirtEventLoopPendingCallback)(void* context);
typedef void (*MirtEventLoopTickCallback)(void* context);
typedef void (*MirtEventLoopCustomEventCallback)(uint32_t events, void* context);

// Allocates a loop bound to the calling thread. Installs a signal callback that stops the loop
// on the exit signal (0) when the thread has none.
MirtEventLoop* mirt_event_loop_alloc();
// Own thread, loop not running, no timer active, nothing subscribed.
void mirt_event_loop_free(MirtEventLoop* loop);

// Own thread. Returns after mirt_event_loop_stop(); may be called again.
void mirt_event_loop_run(MirtEventLoop* loop);
// Any thread or interrupt.
void mirt_event_loop_stop(MirtEventLoop* loop);

// Watch an object for exactly one direction (MirtEventLoopEventIn or Out) plus optional flags
// (Edge: once per notification; Once: unsubscribed before the first call). Level-triggered
// subscriptions are called while the condition holds, one call per loop iteration. Own thread.
void mirt_event_loop_subscribe_message_queue(MirtEventLoop* loop, MirtMessageQueue* queue,
                                             MirtEventLoopEvent event,
                                             MirtEventLoopEventCallback callback, void* context);
void mirt_event_loop_subscribe_semaphore(MirtEventLoop* loop, MirtSemaphore* semaphore,
                                         MirtEventLoopEvent event,
                                         MirtEventLoopEventCallback callback, void* context);
void mirt_event_loop_subscribe_stream_buffer(MirtEventLoop* loop, MirtStreamBuffer* buffer,
                                             MirtEventLoopEvent event,
                                             MirtEventLoopEventCallback callback, void* context);
void mirt_event_loop_subscribe_event_flag(MirtEventLoop* loop, MirtEventFlag* flag,
                                          MirtEventLoopEvent event,
                                          MirtEventLoopEventCallback callback, void* context);
// Own thread; allowed inside the object's own callback.
void mirt_event_loop_unsubscribe(MirtEventLoop* loop, MirtEventLoopObject* object);
bool mirt_event_loop_is_subscribed(MirtEventLoop* loop, MirtEventLoopObject* object);

// Own thread: call `callback(context)` later from the loop.
void mirt_event_loop_pend_callback(MirtEventLoop* loop, MirtEventLoopPendingCallback callback,
                                   void* context);

// Own thread: a periodic call every `interval` ticks; a null callback removes it.
void mirt_event_loop_tick_set(MirtEventLoop* loop, uint32_t interval,
                              MirtEventLoopTickCallback callback, void* context);

// Own thread. The callback receives the OR of all bits raised since its last call.
void mirt_event_loop_set_custom_event_callback(MirtEventLoop* loop,
                                               MirtEventLoopCustomEventCallback callback,
                                               void* context);
// Any thread or interrupt.
void mirt_event_loop_set_custom_event(MirtEventLoop* loop, uint32_t events);
