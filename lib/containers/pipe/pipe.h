// A duplex byte pipe between two parties, Alice and Bob, each holding one side. Each side
// receives from its own stream buffer and sends into the peer's. Freeing one side breaks the
// pipe: the other side can still drain what was buffered, and its broken callback runs.
#pragma once

#include <cstddef>

#include "mirt/core/base.h"
#include "mirt/core/event_loop.h"

typedef enum {
    PipeRoleAlice = 0,
    PipeRoleBob = 1,
} PipeRole;

typedef enum {
    PipeStateOpen = 0,
    PipeStateBroken = 1,
} PipeState;

typedef struct PipeSide PipeSide;

typedef struct {
    PipeSide* alices_side;
    PipeSide* bobs_side;
} PipeSideBundle;

typedef struct {
    size_t capacity;
    size_t trigger_level;
} PipeSideReceiveSettings;

typedef void (*PipeSideDataArrivedCallback)(PipeSide* pipe, void* context);
typedef void (*PipeSideSpaceFreedCallback)(PipeSide* pipe, void* context);
typedef void (*PipeSideBrokenCallback)(PipeSide* pipe, void* context);

// Both receive buffers alike.
PipeSideBundle pipe_alloc(size_t capacity, size_t trigger_level);
// Alice's receive buffer gets `alice`, Bob's gets `bob`.
PipeSideBundle pipe_alloc_ex(PipeSideReceiveSettings alice, PipeSideReceiveSettings bob);
// The first side freed breaks the pipe; the second releases everything. The side must not be
// attached to an event loop.
void pipe_free(PipeSide* pipe);

PipeRole pipe_role(PipeSide* pipe);
PipeState pipe_state(PipeSide* pipe);

// Block until all bytes are sent / received, or the pipe is broken and nothing moves any more;
// return the count moved.
size_t pipe_send(PipeSide* pipe, const void* data, size_t length);
size_t pipe_receive(PipeSide* pipe, void* data, size_t length);
size_t pipe_bytes_available(PipeSide* pipe);   // in the own receive buffer
size_t pipe_spaces_available(PipeSide* pipe);  // in the peer's receive buffer

// The calling thread's stdout writes into the pipe and its stdin reads from it.
void pipe_install_as_stdio(PipeSide* pipe);

// Event-loop integration; the callbacks run on the loop's thread with the context set below.
void pipe_attach_to_event_loop(PipeSide* pipe, MirtEventLoop* loop);
// Drops every callback subscription of this side.
void pipe_detach_from_event_loop(PipeSide* pipe);
void pipe_set_callback_context(PipeSide* pipe, void* context);
// `flags` holds event flags only (MirtEventLoopEventFlagEdge / Once); a null callback removes.
// Data arrived: bytes are waiting in the own receive buffer.
void pipe_set_data_arrived_callback(PipeSide* pipe, PipeSideDataArrivedCallback callback,
                                    MirtEventLoopEvent flags);
// Space freed: the peer's receive buffer has room.
void pipe_set_space_freed_callback(PipeSide* pipe, PipeSideSpaceFreedCallback callback,
                                   MirtEventLoopEvent flags);
// Broken: the peer has freed its side.
void pipe_set_broken_callback(PipeSide* pipe, PipeSideBrokenCallback callback,
                              MirtEventLoopEvent flags);

// Forwards bytes from `source` to `dest` (null: discard) until `terminator` has arrived; the
// terminator is not forwarded. False when the pipe broke first.
bool pipe_copy_until(PipeSide* source, PipeSide* dest, const char* terminator);
