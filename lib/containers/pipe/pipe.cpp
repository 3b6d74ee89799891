/*
 * Builds a two-sided byte pipe from two stream buffers and a shared block holding two semaphores
 * and a mutex. Each side receives from one buffer and sends into the other, so bytes one side
 * sends land in the peer's receive buffer. Whether the pipe is open lives in the instance
 * semaphores: both start at one, the first pipe_free takes both under the mutex, and a zero count
 * then reads as broken from either side. Sends and receives loop over timed stream-buffer calls,
 * waiting one state check period per try while open and not at all once broken. Callbacks
 * subscribe the receive buffer, send buffer or own semaphore to an event loop that must be
 * attached first and detached before the side is freed.
 */
#include "pipe.h"

#include <cstring>

#include "mirt/core/check.h"
#include "mirt/core/memmgr.h"
#include "mirt/core/mutex.h"
#include "mirt/core/semaphore.h"
#include "mirt/core/stream_buffer.h"
#include "mirt/core/thread.h"

namespace {

// Wait per transfer attempt on an open pipe, in MirtWait units; it bounds how long a blocked send
// or receive takes to notice a break.
constexpr MirtWait STATE_CHECK_PERIOD = 100;

}  // namespace

// State both sides point at; the second pipe_free releases it together with both stream buffers.
struct PipeShared {
    // Both taken by the first pipe_free. Two are needed because an object can be watched by only
    // one loop per direction: Alice watches the first, Bob the second.
    MirtSemaphore* instance_count;
    MirtSemaphore* bobs_instance_count;
    // Serializes the open-or-broken check in pipe_free so that exactly one of two frees sees the
    // pipe open and the other one does the cleanup.
    MirtMutex* state_transition;
};

// One party's handle. The two sides hold the same two buffers crosswise: one side's sending buffer
// is the other's receiving buffer.
struct PipeSide {
    PipeRole role;
    PipeShared* shared;
    MirtStreamBuffer* sending;
    MirtStreamBuffer* receiving;
    // Null until attached; every callback setter requires it set, and pipe_free requires it null
    // again.
    MirtEventLoop* event_loop;
    void* callback_context;
    // Each callback pointer is non-null exactly while its subscription was made, which is how
    // detach and the setters know what to drop.
    PipeSideDataArrivedCallback on_data_arrived;
    PipeSideSpaceFreedCallback on_space_freed;
    PipeSideBrokenCallback on_pipe_broken;
    // Set from STATE_CHECK_PERIOD at allocation and not changed anywhere in this file.
    MirtWait state_check_period;
    size_t sending_capacity;  // size of the peer's receive buffer
};

namespace {

// Zero-allocates, so the event loop, callback context and all three callbacks start null;
// sending_capacity must be the capacity of the buffer passed as sending.
PipeSide* side_alloc(PipeRole role, PipeShared* shared, MirtStreamBuffer* sending,
                     size_t sending_capacity, MirtStreamBuffer* receiving) {
    PipeSide* side = mirt_new_zeroed<PipeSide>();
    side->role = role;
    side->shared = shared;
    side->sending = sending;
    side->receiving = receiving;
    side->state_check_period = STATE_CHECK_PERIOD;
    side->sending_capacity = sending_capacity;
    return side;
}

// Alice's broken callback watches instance_count and Bob's watches bobs_instance_count; pipe_free
// takes both together, so either one reflects the break.
MirtSemaphore* own_instance_semaphore(const PipeSide* side) {
    return side->role == PipeRoleAlice ? side->shared->instance_count
                                       : side->shared->bobs_instance_count;
}

// Callers pass only modifier flags such as edge or once; any bit inside MirtEventLoopEventMask
// fails the check, because each setter picks the direction itself.
void check_flags(MirtEventLoopEvent flags) {
    mirt_check((flags & MirtEventLoopEventMask) == 0);
}

MirtEventLoopEvent with_direction(MirtEventLoopEvent direction, MirtEventLoopEvent flags) {
    return static_cast<MirtEventLoopEvent>(direction | flags);
}

void unsubscribe_if_watched(PipeSide* side, MirtEventLoopObject* object) {
    // A Once subscription may already have ended by itself.
    if (mirt_event_loop_is_subscribed(side->event_loop, object)) {
        mirt_event_loop_unsubscribe(side->event_loop, object);
    }
}

// The trampolines read the callback before calling it and touch the side no more afterwards:
// the callback may detach or free it.
void on_receive_ready(MirtEventLoopObject* object, void* context) {
    (void)object;
    PipeSide* side = static_cast<PipeSide*>(context);
    if (side->on_data_arrived) side->on_data_arrived(side, side->callback_context);
}

void on_send_ready(MirtEventLoopObject* object, void* context) {
    (void)object;
    PipeSide* side = static_cast<PipeSide*>(context);
    if (side->on_space_freed) side->on_space_freed(side, side->callback_context);
}

void on_instance_released(MirtEventLoopObject* object, void* context) {
    (void)object;
    PipeSide* side = static_cast<PipeSide*>(context);
    if (side->on_pipe_broken) side->on_pipe_broken(side, side->callback_context);
}

// Adapter for the thread's stdout; the count pipe_send returns is not passed back to the writer.
void stdout_write(const char* data, size_t size, void* context) {
    pipe_send(static_cast<PipeSide*>(context), data, size);
}

// Adapter for stdin; the requested timeout is not used, so a read blocks until size bytes arrive
// or the pipe breaks and the buffer runs dry.
size_t stdin_read(char* buffer, size_t size, MirtWait timeout, void* context) {
    (void)timeout;
    return pipe_receive(static_cast<PipeSide*>(context), buffer, size);
}

}  // namespace

PipeSideBundle pipe_alloc(size_t capacity, size_t trigger_level) {
    const PipeSideReceiveSettings settings = {capacity, trigger_level};
    return pipe_alloc_ex(settings, settings);
}

PipeSideBundle pipe_alloc_ex(PipeSideReceiveSettings alice, PipeSideReceiveSettings bob) {
    PipeShared* shared = mirt_new_zeroed<PipeShared>();
    // Both semaphores start at count one with a maximum of one, and one means open; pipe_state
    // reads only instance_count.
    shared->instance_count = mirt_semaphore_alloc(1, 1);
    shared->bobs_instance_count = mirt_semaphore_alloc(1, 1);
    shared->state_transition = mirt_mutex_alloc(MirtMutexTypeNormal);

    // to_alice is Alice's receive buffer and Bob's send buffer, to_bob the reverse; so
    // pipe_alloc_ex({16,1},{32,1}) lets Alice send chunks of up to 32 bytes and Bob chunks of up
    // to 16.
    MirtStreamBuffer* to_alice = mirt_stream_buffer_alloc(alice.capacity, alice.trigger_level);
    MirtStreamBuffer* to_bob = mirt_stream_buffer_alloc(bob.capacity, bob.trigger_level);
    PipeSideBundle bundle;
    bundle.alices_side = side_alloc(PipeRoleAlice, shared, to_bob, bob.capacity, to_alice);
    bundle.bobs_side = side_alloc(PipeRoleBob, shared, to_alice, alice.capacity, to_bob);
    return bundle;
}

void pipe_free(PipeSide* pipe) {
    mirt_check(pipe);
    mirt_check(!pipe->event_loop);
    PipeShared* shared = pipe->shared;

    mirt_check(mirt_mutex_acquire(shared->state_transition, MirtWaitForever) == MirtStatusOk);
    // Under the mutex only one caller can see Open: the first takes both counts to zero, so the
    // second reads Broken even when both free at the same time.
    const bool first = pipe_state(pipe) == PipeStateOpen;
    if (first) {
        // Taking the instances makes both semaphores writable: the peer's broken callback runs.
        mirt_check(mirt_semaphore_acquire(shared->instance_count, 0) == MirtStatusOk);
        // A zero timeout is enough: each count is one until this point, and only this branch ever
        // takes them.
        mirt_check(mirt_semaphore_acquire(shared->bobs_instance_count, 0) == MirtStatusOk);
    }
    mirt_check(mirt_mutex_release(shared->state_transition) == MirtStatusOk);

    if (!first) {
        // The peer is gone: nobody else can reach the shared objects any more.
        mirt_stream_buffer_free(pipe->sending);
        mirt_stream_buffer_free(pipe->receiving);
        mirt_semaphore_free(shared->instance_count);
        mirt_semaphore_free(shared->bobs_instance_count);
        mirt_mutex_free(shared->state_transition);
        mirt_free(shared);
    }
    // Both callers free their own side; the first leaves the buffers and shared state to the
    // survivor, which can still drain its receive buffer.
    mirt_free(pipe);
}

PipeRole pipe_role(PipeSide* pipe) {
    mirt_check(pipe);
    return pipe->role;
}

PipeState pipe_state(PipeSide* pipe) {
    mirt_check(pipe);
    // A zero count means the first pipe_free has run; both sides read this same semaphore, so they
    // always agree on the state.
    return mirt_semaphore_get_count(pipe->shared->instance_count) == 0 ? PipeStateBroken
                                                                       : PipeStateOpen;
}

namespace {

// Once the pipe is broken nothing will make room or bring bytes any more: a transfer takes what
// it can without waiting. Before that, each attempt waits one state check period, so a break
// while it waits is seen within that period.
MirtWait transfer_wait(PipeSide* pipe) {
    return pipe_state(pipe) == PipeStateBroken ? 0 : pipe->state_check_period;
}

}  // namespace

size_t pipe_send(PipeSide* pipe, const void* data, size_t length) {
    mirt_check(pipe);
    // Null data is allowed only with zero length, which returns zero without touching the buffer.
    mirt_check(data || length == 0);
    const uint8_t* bytes = static_cast<const uint8_t*>(data);
    size_t sent = 0;
    while (sent < length) {
        // A chunk that fits the peer's buffer, so each attempt waits for room rather than for a
        // time-out.
        size_t chunk = length - sent;
        if (chunk > pipe->sending_capacity) chunk = pipe->sending_capacity;
        // The state is read before every attempt, so a break noticed during the loop turns the
        // next try into one that does not wait.
        const MirtWait wait = transfer_wait(pipe);
        const size_t count = mirt_stream_buffer_send(pipe->sending, bytes + sent, chunk, wait);
        sent += count;
        // On an open pipe a timed-out attempt just retries, so the call blocks until everything is
        // sent. Once the pipe is broken, a zero count ends the loop. Example: broken pipe, 16 free
        // bytes, 40 to send: the first attempt moves 16, the second moves 0, and 16 is returned.
        if (count == 0 && (wait == 0 || pipe_state(pipe) == PipeStateBroken)) break;
    }
    return sent;
}

size_t pipe_receive(PipeSide* pipe, void* data, size_t length) {
    mirt_check(pipe);
    mirt_check(data || length == 0);
    uint8_t* bytes = static_cast<uint8_t*>(data);
    size_t received = 0;
    while (received < length) {
        const MirtWait wait = transfer_wait(pipe);
        const size_t count =
            mirt_stream_buffer_receive(pipe->receiving, bytes + received, length - received, wait);
        received += count;
        // Same stop rule as pipe_send: on a broken pipe it returns what was still buffered, e.g. 3
        // bytes when 10 were requested.
        if (count == 0 && (wait == 0 || pipe_state(pipe) == PipeStateBroken)) break;
    }
    return received;
}

size_t pipe_bytes_available(PipeSide* pipe) {
    mirt_check(pipe);
    return mirt_stream_buffer_bytes_available(pipe->receiving);
}

size_t pipe_spaces_available(PipeSide* pipe) {
    mirt_check(pipe);
    // Counts room in the peer's receive buffer, because sending points at it.
    return mirt_stream_buffer_spaces_available(pipe->sending);
}

void pipe_install_as_stdio(PipeSide* pipe) {
    mirt_check(pipe);
    // Both hooks keep the side as their context, so the side has to outlive the thread's use of
    // stdio.
    mirt_thread_set_stdout_callback(stdout_write, pipe);
    mirt_thread_set_stdin_callback(stdin_read, pipe);
}

void pipe_attach_to_event_loop(PipeSide* pipe, MirtEventLoop* loop) {
    mirt_check(pipe);
    mirt_check(loop);
    mirt_check(!pipe->event_loop);
    // Only records the loop; the subscriptions are made by the callback setters.
    pipe->event_loop = loop;
}

void pipe_detach_from_event_loop(PipeSide* pipe) {
    mirt_check(pipe);
    mirt_check(pipe->event_loop);
    // Drops only subscriptions whose callback is set; Once subscriptions that already fired are
    // skipped by unsubscribe_if_watched.
    if (pipe->on_data_arrived) unsubscribe_if_watched(pipe, pipe->receiving);
    if (pipe->on_space_freed) unsubscribe_if_watched(pipe, pipe->sending);
    if (pipe->on_pipe_broken) unsubscribe_if_watched(pipe, own_instance_semaphore(pipe));
    pipe->on_data_arrived = nullptr;
    pipe->on_space_freed = nullptr;
    pipe->on_pipe_broken = nullptr;
    // Clearing the loop is what lets a later pipe_free or attach pass its check.
    pipe->event_loop = nullptr;
}

void pipe_set_callback_context(PipeSide* pipe, void* context) {
    mirt_check(pipe);
    pipe->callback_context = context;
}

void pipe_set_data_arrived_callback(PipeSide* pipe, PipeSideDataArrivedCallback callback,
                                    MirtEventLoopEvent flags) {
    mirt_check(pipe);
    mirt_check(pipe->event_loop);
    check_flags(flags);
    // Replacing a callback drops the old subscription first, so each object has at most one
    // subscription, and a null callback leaves none.
    if (pipe->on_data_arrived) unsubscribe_if_watched(pipe, pipe->receiving);
    pipe->on_data_arrived = callback;
    if (callback) {
        // Watches the own receive buffer for input readiness, with the caller's flags merged in.
        mirt_event_loop_subscribe_stream_buffer(pipe->event_loop, pipe->receiving,
                                                with_direction(MirtEventLoopEventIn, flags),
                                                on_receive_ready, pipe);
    }
}

void pipe_set_space_freed_callback(PipeSide* pipe, PipeSideSpaceFreedCallback callback,
                                   MirtEventLoopEvent flags) {
    mirt_check(pipe);
    mirt_check(pipe->event_loop);
    check_flags(flags);
    if (pipe->on_space_freed) unsubscribe_if_watched(pipe, pipe->sending);
    pipe->on_space_freed = callback;
    if (callback) {
        // Watches the send buffer, which is the peer's receive buffer, for output readiness.
        mirt_event_loop_subscribe_stream_buffer(pipe->event_loop, pipe->sending,
                                                with_direction(MirtEventLoopEventOut, flags),
                                                on_send_ready, pipe);
    }
}

void pipe_set_broken_callback(PipeSide* pipe, PipeSideBrokenCallback callback,
                              MirtEventLoopEvent flags) {
    mirt_check(pipe);
    mirt_check(pipe->event_loop);
    check_flags(flags);
    // Each side watches the semaphore of its own role, so Alice and Bob never watch the same
    // object.
    MirtSemaphore* instance = own_instance_semaphore(pipe);
    if (pipe->on_pipe_broken) unsubscribe_if_watched(pipe, instance);
    pipe->on_pipe_broken = callback;
    if (callback) {
        mirt_event_loop_subscribe_semaphore(pipe->event_loop, instance,
                                            with_direction(MirtEventLoopEventOut, flags),
                                            on_instance_released, pipe);
    }
}

bool pipe_copy_until(PipeSide* source, PipeSide* dest, const char* terminator) {
    mirt_check(source);
    mirt_check(terminator);
    // An empty terminator ends at once with true and reads nothing.
    const size_t length = strlen(terminator);
    size_t matched = 0;  // terminator bytes seen in sequence so far, not yet forwarded
    while (matched < length) {
        char byte;
        // On a break, false is returned; the held-back partial match is then neither forwarded nor
        // left in the source.
        if (pipe_receive(source, &byte, 1) != 1) return false;
        // The window is the partial match followed by the new byte. Keep its longest suffix
        // that still begins the terminator; the bytes in front of it are forwarded.
        const size_t window = matched + 1;
        size_t drop = 0;
        // drop ends at the smallest start of a window suffix that is a terminator prefix; drop
        // equal to window means no suffix matches, not even the new byte alone. Example with
        // "aab": window "aaa" fails at drop 0 and matches "aa" at drop 1, so one 'a' is forwarded
        // and matched stays 2.
        for (; drop < window; ++drop) {
            bool prefix = true;
            for (size_t i = drop; i < window && prefix; ++i) {
                // Window positions before matched equal the terminator's own prefix, by the rule
                // on matched, so only the new byte needs storing.
                const char c = i < matched ? terminator[i] : byte;
                prefix = c == terminator[i - drop];
            }
            if (prefix) break;
        }
        if (dest) {
            // The dropped bytes of the partial match are terminator[0..from_match); the new byte
            // is forwarded only when no suffix survives. Example: '\r' held, then 'x' against
            // "\r\n" forwards both.
            const size_t from_match = drop < matched ? drop : matched;
            if (pipe_send(dest, terminator, from_match) != from_match) return false;
            if (drop == window && pipe_send(dest, &byte, 1) != 1) return false;
        }
        // When matched reaches length, the whole terminator has been consumed and none of it
        // forwarded.
        matched = window - drop;
    }
    return true;
}
