/*
 * Runs one event loop per thread. The owning thread blocks on a single kernel notification index,
 * and flag bits raised there (stop, event, timer, pending, custom) say which kind of work to do.
 * Objects such as event flags, queues, semaphores and stream buffers are subscribed through a
 * contract that yields their link and their level. Each subscription is an item, kept in a treap
 * keyed by object address and also linked from the object's In or Out slot. A link notification
 * queues the item on the waiting list and raises the event bit; the loop then serves one item per
 * wake-up, next to timers, a periodic tick, pended callbacks and custom bits. Stop,
 * set_custom_event and link_notify do not check the calling thread; most other calls must come
 * from the loop's own thread.
 */
#include "event_loop.h"

#include "check.h"
#include "event_loop_contracts.h"
#include "event_loop_i.h"
#include "kernel.h"
#include "log.h"
#include "thread.h"

namespace {

constexpr const char* TAG = "MirtEventLoop";
constexpr uint32_t SIGNAL_EXIT = 0;

// Leaves the kernel critical section at every scope exit. Copying is deleted because a copy would
// exit the section a second time.
class CriticalSection {
public:
    CriticalSection() { mirt_kernel_enter_critical(); }
    ~CriticalSection() { mirt_kernel_exit_critical(); }
    CriticalSection(const CriticalSection&) = delete;
    CriticalSection& operator=(const CriticalSection&) = delete;
};

// ---- Object map: a treap keyed by object address, priorities hashed from the item address ----

uint32_t tree_priority_for(const void* pointer) {
    // The shifts and multiplications spread nearby item addresses over the whole 32-bit range. The
    // heap-ordered priorities then keep the tree balanced in expectation, even though items come
    // from similar heap addresses.
    uint64_t x = reinterpret_cast<uintptr_t>(pointer);
    x ^= x >> 33;
    x *= 0xff51afd7ed558ccdull;
    x ^= x >> 33;
    x *= 0xc4ceb9fe1a85ec53ull;
    x ^= x >> 33;
    return static_cast<uint32_t>(x);
}

// Compares addresses as integers, because the uintptr_t order is total where built-in < on
// unrelated pointers is not specified.
bool tree_less(const void* a, const void* b) {
    return reinterpret_cast<uintptr_t>(a) < reinterpret_cast<uintptr_t>(b);
}

// Plain binary-search lookup by address, in which priorities play no part. Returns null when the
// object is not subscribed.
MirtEventLoopItem* tree_find(MirtEventLoopItem* node, const void* object) {
    while (node && node->object != object) {
        node = tree_less(object, node->object) ? node->tree_left : node->tree_right;
    }
    return node;
}

// Inserts the item as a leaf, then rotates on the way back up so that every parent outranks its
// children. A left child with a higher priority is lifted by a right rotation. Equal keys go
// right, but subscribe checks first, so a duplicate never reaches here.
void tree_insert(MirtEventLoopItem** slot, MirtEventLoopItem* item) {
    MirtEventLoopItem* node = *slot;
    if (!node) {
        *slot = item;
        return;
    }
    if (tree_less(item->object, node->object)) {
        tree_insert(&node->tree_left, item);
        MirtEventLoopItem* left = node->tree_left;
        if (left->tree_priority > node->tree_priority) {
            node->tree_left = left->tree_right;
            left->tree_right = node;
            *slot = left;
        }
    } else {
        tree_insert(&node->tree_right, item);
        MirtEventLoopItem* right = node->tree_right;
        if (right->tree_priority > node->tree_priority) {
            node->tree_right = right->tree_left;
            right->tree_left = node;
            *slot = right;
        }
    }
}

// Walks with a pointer to the slot holding the node, so the rotations and the final splice can
// rewrite the parent's link, or the root, directly.
MirtEventLoopItem* tree_remove(MirtEventLoopItem** root, const void* object) {
    MirtEventLoopItem** slot = root;
    while (*slot && (*slot)->object != object) {
        slot = tree_less(object, (*slot)->object) ? &(*slot)->tree_left : &(*slot)->tree_right;
    }
    MirtEventLoopItem* item = *slot;
    if (!item) return nullptr;
    // Rotate the item down until it has at most one child, then splice it out.
    while (item->tree_left && item->tree_right) {
        // The higher-priority child is rotated up to keep heap order above the item. Slot then
        // follows the item into the child position it now occupies.
        if (item->tree_left->tree_priority > item->tree_right->tree_priority) {
            MirtEventLoopItem* left = item->tree_left;
            item->tree_left = left->tree_right;
            left->tree_right = item;
            *slot = left;
            slot = &left->tree_right;
        } else {
            MirtEventLoopItem* right = item->tree_right;
            item->tree_right = right->tree_left;
            right->tree_left = item;
            *slot = right;
            slot = &right->tree_left;
        }
    }
    *slot = item->tree_left ? item->tree_left : item->tree_right;
    item->tree_left = nullptr;
    item->tree_right = nullptr;
    return item;
}

// ---- Loop internals ----

MirtEventLoopEvent direction_of(MirtEventLoopEvent event) {
    // Strips the Once and Edge bits, leaving only the In or Out direction.
    return static_cast<MirtEventLoopEvent>(event & MirtEventLoopEventMask);
}

// Signal hook installed by mirt_event_loop_alloc. Exit signal 0 stops the loop and returns true;
// any other signal returns false as not handled.
bool signal_callback(uint32_t signal, void* arg, void* context) {
    (void)arg;
    if (signal != SIGNAL_EXIT) return false;
    mirt_event_loop_stop(static_cast<MirtEventLoop*>(context));
    return true;
}

// Serves at most one waiting item per call. When more remain it raises the event bit again, so
// timers and other work interleave with a busy object.
void process_waiting_item(MirtEventLoop* loop) {
    MirtEventLoopItem* item;
    {
        CriticalSection lock;
        item = loop->waiting_list.pop_front();
    }
    if (!item) return;

    if (item->event & MirtEventLoopEventFlagOnce) {
        // Marked current first, so the unsubscription keeps the item until the end of this step.
        loop->current_item = item;
        // Because current_item already points at this item, unsubscribe nulls its owner instead of
        // freeing it. This step later frees the item as FreeLater, and the callback may subscribe
        // the object again.
        mirt_event_loop_unsubscribe(loop, item->object);
    }

    loop->current_item = item;
    MirtEventLoopProcessStatus status = MirtEventLoopProcessStatusComplete;
    const MirtEventLoopEvent direction = direction_of(item->event);
    // Edge items run once per notification with no level test. Level items run only if the level
    // still holds when they are taken, so a stale notification is dropped.
    if (item->event & MirtEventLoopEventFlagEdge) {
        item->callback(item->object, item->callback_context);
    } else if (item->contract->get_level(item->object, direction)) {
        item->callback(item->object, item->callback_context);
        // An item unsubscribed by its callback may refer to an object that is gone already.
        if (item->owner && item->contract->get_level(item->object, direction)) {
            status = MirtEventLoopProcessStatusIncomplete;
        }
    }
    loop->current_item = nullptr;
    // The item was unsubscribed during this step, by Once or by its own callback, so this function
    // now owns its memory.
    if (!item->owner) status = MirtEventLoopProcessStatusFreeLater;

    bool more;
    {
        CriticalSection lock;
        if (status == MirtEventLoopProcessStatusIncomplete) {
            // Behind everything already waiting, so a ready object cannot starve the others.
            mirt_event_loop_item_notify_locked(item);
        }
        // Read in the same section after the re-queue, so an Incomplete item by itself keeps the
        // event bit raised.
        more = !loop->waiting_list.empty();
    }
    // Freed outside the critical section, as the matching allocation in subscribe is.
    if (status == MirtEventLoopProcessStatusFreeLater) mirt_free(item);
    if (more) mirt_event_loop_raise(loop, MirtEventLoopFlagEvent);
}

// Runs in FIFO order. Each node is unlinked before its callback, so a callback that pends another
// appends to the queue and that callback runs in the same drain.
void process_pending(MirtEventLoop* loop) {
    MirtEventLoopPendingQueue& queue = loop->pending_queue;
    while (MirtEventLoopPendingNode* node = queue.first) {
        queue.first = node->next;
        if (!queue.first) queue.last = nullptr;
        node->callback(node->context);
        mirt_free(node);
    }
}

// The bits are taken and zeroed under the section, so bits set during the callback stay for the
// next round. The callback gets the OR of everything set since its last run; without a callback
// the bits simply accumulate.
void process_custom(MirtEventLoop* loop) {
    if (!loop->custom.callback) return;
    uint32_t events;
    {
        CriticalSection lock;
        events = loop->custom.events;
        loop->custom.events = 0;
    }
    if (events) loop->custom.callback(events, loop->custom.context);
}

uint32_t get_tick_wait_time(const MirtEventLoop* loop, uint32_t now) {
    // With no tick set, only timers bound the wait.
    if (!loop->tick.callback) return MirtWaitForever;
    return mirt_event_loop_time_left(loop->tick.prev_time, loop->tick.interval, now);
}

void process_tick(MirtEventLoop* loop) {
    MirtEventLoopTick& tick = loop->tick;
    if (!tick.callback) return;
    // Unsigned subtraction survives tick wraparound: prev_time 0xFFFFFFF0 with now 0x10 gives
    // 0x20.
    if (mirt_get_tick() - tick.prev_time < tick.interval) return;
    // Advancing by interval instead of setting prev_time to now keeps the schedule from drifting.
    // After a stall, the missed ticks are run one per call.
    tick.prev_time += tick.interval;
    tick.callback(tick.callback_context);
}

// Flags of a previous run that ended at a Stop are gone; raise again what still has work.
void raise_leftover_work(MirtEventLoop* loop) {
    uint32_t flags = 0;
    {
        // The section covers the two states that link notification and set_custom_event change
        // from other contexts.
        CriticalSection lock;
        if (!loop->waiting_list.empty()) flags |= MirtEventLoopFlagEvent;
        if (loop->custom.events && loop->custom.callback) flags |= MirtEventLoopFlagCustom;
    }
    if (!loop->timer_queue.empty()) flags |= MirtEventLoopFlagTimer;
    if (loop->pending_queue.first) flags |= MirtEventLoopFlagPending;
    if (flags) mirt_event_loop_raise(loop, flags);
}

}  // namespace

// ---- Internal interface ----

void mirt_event_loop_raise(MirtEventLoop* loop, uint32_t flags) {
    // Sends the bits to the loop's thread on the loop's notification index, where
    // mirt_event_loop_run picks them up in mirt_kernel_notify_wait.
    mirt_kernel_notify(loop->thread_id, MIRT_EVENT_LOOP_NOTIFY_INDEX, flags);
}

void mirt_event_loop_check_thread(const MirtEventLoop* loop) {
    mirt_check(loop);
    mirt_check(mirt_thread_get_current_id() == loop->thread_id);
}

// Must be called inside the critical section. The contains test keeps one entry per item, so
// repeated notifications before the loop runs collapse into one. The returned thread is notified
// by the caller after the section ends.
MirtThreadId mirt_event_loop_item_notify_locked(MirtEventLoopItem* item) {
    MirtEventLoop* owner = item->owner;
    mirt_check(owner);
    if (!MirtEventLoopWaitingList::contains(item)) owner->waiting_list.push_back(item);
    return owner->thread_id;
}

void mirt_event_loop_subscribe(MirtEventLoop* loop, MirtEventLoopObject* object,
                               const MirtEventLoopContract* contract, MirtEventLoopEvent event,
                               MirtEventLoopEventCallback callback, void* context) {
    mirt_event_loop_check_thread(loop);
    mirt_check(object);
    mirt_check(contract);
    mirt_check(callback);
    const MirtEventLoopEvent direction = direction_of(event);
    mirt_check(direction == MirtEventLoopEventIn || direction == MirtEventLoopEventOut);

    // Allocated outside the critical section: the heap has its own lock.
    MirtEventLoopItem* item = mirt_new_zeroed<MirtEventLoopItem>();
    item->owner = loop;
    item->event = event;
    item->object = object;
    item->contract = contract;
    item->callback = callback;
    item->callback_context = context;
    // The priority comes from the item's address, not the object's, so it is independent of the
    // tree key.
    item->tree_priority = tree_priority_for(item);

    {
        CriticalSection lock;
        // One subscription per object per loop: a second one, even for the other direction,
        // crashes here.
        mirt_check(!tree_find(loop->tree, object));
        tree_insert(&loop->tree, item);
        MirtEventLoopLink* link = contract->get_link(object);
        mirt_check(link);
        MirtEventLoopItem*& slot =
            direction == MirtEventLoopEventIn ? link->item_in : link->item_out;
        // Each direction of an object holds one item, so a second loop subscribing the same
        // direction also crashes.
        mirt_check(!slot);
        slot = item;
    }

    // The level is asked after the link is set and outside the critical section (objects may
    // take their own lock there): a change in between notifies the item anyway, and an extra
    // notification of a level-triggered item costs one level test.
    if (!(event & MirtEventLoopEventFlagEdge) && contract->get_level(object, direction)) {
        {
            CriticalSection lock;
            mirt_event_loop_item_notify_locked(item);
        }
        mirt_event_loop_raise(loop, MirtEventLoopFlagEvent);
    }
}

// ---- Public interface ----

void mirt_event_loop_link_notify(MirtEventLoopLink* link, MirtEventLoopEvent event) {
    mirt_check(link);
    mirt_check(event == MirtEventLoopEventIn || event == MirtEventLoopEventOut);
    // Callable from any context. If no item watches this direction, nothing is notified.
    MirtThreadId thread = nullptr;
    {
        CriticalSection lock;
        MirtEventLoopItem* item = event == MirtEventLoopEventIn ? link->item_in : link->item_out;
        if (item) thread = mirt_event_loop_item_notify_locked(item);
    }
    if (thread) mirt_kernel_notify(thread, MIRT_EVENT_LOOP_NOTIFY_INDEX, MirtEventLoopFlagEvent);
}

MirtEventLoop* mirt_event_loop_alloc() {
    MirtThreadId thread_id = mirt_thread_get_current_id();
    // The loop is bound to the calling thread, and every thread-checked call must later come from
    // that thread.
    mirt_check(thread_id);
    MirtEventLoop* loop = mirt_new_zeroed<MirtEventLoop>();
    loop->thread_id = thread_id;
    loop->state = MirtEventLoopStateStopped;
    // Clears stale bits on the thread's loop index, so this loop does not act on work raised for
    // an earlier one.
    mirt_kernel_notify_clear(thread_id, MIRT_EVENT_LOOP_NOTIFY_INDEX, 0xFFFFFFFFu);

    MirtThread* thread = mirt_thread_get_current();
    // The exit hook is installed only when the thread has none, so an existing hook is kept. Free
    // removes it only if it is still this file's callback.
    if (thread && !mirt_thread_get_signal_callback(thread)) {
        mirt_thread_set_signal_callback(thread, signal_callback, loop);
    }
    return loop;
}

void mirt_event_loop_free(MirtEventLoop* loop) {
    mirt_event_loop_check_thread(loop);
    mirt_check(loop->state == MirtEventLoopStateStopped);

    MirtThread* thread = mirt_thread_get_current();
    if (thread && mirt_thread_get_signal_callback(thread) == signal_callback) {
        mirt_thread_set_signal_callback(thread, nullptr, nullptr);
    }

    mirt_event_loop_process_timer_queue(loop);
    // Any timer still listed after the queue is processed crashes the free.
    mirt_check(loop->timer_list.empty());
    {
        CriticalSection lock;
        // Every subscription must be removed first, or a tree node or waiting item would point
        // into the freed loop.
        mirt_check(loop->waiting_list.empty());
        mirt_check(!loop->tree);
    }

    // Pended callbacks that never ran are dropped without being called.
    while (MirtEventLoopPendingNode* node = loop->pending_queue.first) {
        loop->pending_queue.first = node->next;
        mirt_free(node);
    }

    // Unprocessed bits are only logged at debug level, then cleared so they cannot reach a later
    // loop on this thread.
    const uint32_t leftover = mirt_kernel_notify_get(loop->thread_id, MIRT_EVENT_LOOP_NOTIFY_INDEX);
    if (leftover) {
        MIRT_LOG_D(TAG, "Some events were not processed: 0x%lx", (unsigned long)leftover);
    }
    mirt_kernel_notify_clear(loop->thread_id, MIRT_EVENT_LOOP_NOTIFY_INDEX, 0xFFFFFFFFu);
    mirt_free(loop);
}

void mirt_event_loop_run(MirtEventLoop* loop) {
    mirt_event_loop_check_thread(loop);
    // Restarting the tick here keeps the time spent stopped from causing a burst of catch-up
    // ticks.
    if (loop->tick.callback) loop->tick.prev_time = mirt_get_tick();
    loop->state = MirtEventLoopStateRunning;
    raise_leftover_work(loop);

    while (true) {
        const uint32_t now = mirt_get_tick();
        const uint32_t timer_wait = mirt_event_loop_get_timer_wait_time(loop);
        const uint32_t tick_wait = get_tick_wait_time(loop, now);
        // The wait is the earlier deadline; for example, a timer due in 50 and a tick due in 20
        // give a wait of 20.
        const uint32_t wait = timer_wait < tick_wait ? timer_wait : tick_wait;

        uint32_t flags = 0;
        if (mirt_kernel_notify_wait(MIRT_EVENT_LOOP_NOTIFY_INDEX, 0, MirtEventLoopFlagAll, &flags,
                                    wait)) {
            // Stop ends the run at once, and other bits taken in the same wake-up go unhandled.
            // raise_leftover_work restores the event, custom, timer and pending work on the next
            // run.
            if (flags & MirtEventLoopFlagStop) break;
            if (flags & MirtEventLoopFlagEvent) process_waiting_item(loop);
            if (flags & MirtEventLoopFlagTimer) mirt_event_loop_process_timer_queue(loop);
            if (flags & MirtEventLoopFlagPending) process_pending(loop);
            if (flags & MirtEventLoopFlagCustom) process_custom(loop);
        }
        // Runs on every iteration, including a time-out. The tick runs only when the expired-timer
        // pass returns false.
        if (!mirt_event_loop_process_expired_timers(loop)) process_tick(loop);
    }

    loop->state = MirtEventLoopStateStopped;
}

void mirt_event_loop_stop(MirtEventLoop* loop) {
    mirt_check(loop);
    // Only raises Stop, so run returns at its next wake-up after the current step. The exit signal
    // hook uses this too.
    mirt_event_loop_raise(loop, MirtEventLoopFlagStop);
}

void mirt_event_loop_subscribe_message_queue(MirtEventLoop* loop, MirtMessageQueue* queue,
                                             MirtEventLoopEvent event,
                                             MirtEventLoopEventCallback callback, void* context) {
    mirt_event_loop_subscribe(loop, queue, &mirt_message_queue_event_loop_contract, event, callback,
                              context);
}

void mirt_event_loop_subscribe_semaphore(MirtEventLoop* loop, MirtSemaphore* semaphore,
                                         MirtEventLoopEvent event,
                                         MirtEventLoopEventCallback callback, void* context) {
    mirt_event_loop_subscribe(loop, semaphore, &mirt_semaphore_event_loop_contract, event, callback,
                              context);
}

void mirt_event_loop_subscribe_stream_buffer(MirtEventLoop* loop, MirtStreamBuffer* buffer,
                                             MirtEventLoopEvent event,
                                             MirtEventLoopEventCallback callback, void* context) {
    mirt_event_loop_subscribe(loop, buffer, &mirt_stream_buffer_event_loop_contract, event,
                              callback, context);
}

void mirt_event_loop_subscribe_event_flag(MirtEventLoop* loop, MirtEventFlag* flag,
                                          MirtEventLoopEvent event,
                                          MirtEventLoopEventCallback callback, void* context) {
    mirt_event_loop_subscribe(loop, flag, &mirt_event_flag_event_loop_contract, event, callback,
                              context);
}

// Crashes if the object is not subscribed to this loop. Tree, link slot and waiting list are all
// cleared in one critical section, so a concurrent link notification cannot queue the item again.
// An item whose callback is running is handed to process_waiting_item through a null owner.
void mirt_event_loop_unsubscribe(MirtEventLoop* loop, MirtEventLoopObject* object) {
    mirt_event_loop_check_thread(loop);
    bool free_now;
    MirtEventLoopItem* item;
    {
        CriticalSection lock;
        item = tree_remove(&loop->tree, object);
        mirt_check(item);
        mirt_check(item->owner == loop);
        MirtEventLoopLink* link = item->contract->get_link(object);
        const MirtEventLoopEvent direction = direction_of(item->event);
        mirt_check(direction == MirtEventLoopEventIn || direction == MirtEventLoopEventOut);
        MirtEventLoopItem*& slot =
            direction == MirtEventLoopEventIn ? link->item_in : link->item_out;
        mirt_check(slot == item);
        slot = nullptr;
        if (MirtEventLoopWaitingList::contains(item)) loop->waiting_list.remove(item);
        free_now = loop->current_item != item;
        if (!free_now) item->owner = nullptr;  // freed once its callback has returned
    }
    if (free_now) mirt_free(item);
}

bool mirt_event_loop_is_subscribed(MirtEventLoop* loop, MirtEventLoopObject* object) {
    mirt_event_loop_check_thread(loop);
    CriticalSection lock;
    // True for a subscription in either direction.
    return tree_find(loop->tree, object) != nullptr;
}

// Loop thread only, so the queue needs no lock. The callback runs on a later wake-up, never from
// inside this call.
void mirt_event_loop_pend_callback(MirtEventLoop* loop, MirtEventLoopPendingCallback callback,
                                   void* context) {
    mirt_event_loop_check_thread(loop);
    mirt_check(callback);
    MirtEventLoopPendingNode* node = mirt_new_zeroed<MirtEventLoopPendingNode>();
    node->callback = callback;
    node->context = context;
    MirtEventLoopPendingQueue& queue = loop->pending_queue;
    if (queue.last) {
        queue.last->next = node;
    } else {
        queue.first = node;
    }
    queue.last = node;
    mirt_event_loop_raise(loop, MirtEventLoopFlagPending);
}

void mirt_event_loop_tick_set(MirtEventLoop* loop, uint32_t interval,
                              MirtEventLoopTickCallback callback, void* context) {
    mirt_event_loop_check_thread(loop);
    // A null callback turns the tick off and clears interval and context; otherwise the interval
    // must be nonzero. Resetting prev_time makes the first tick fire one interval from now.
    if (callback) mirt_check(interval > 0);
    loop->tick.interval = callback ? interval : 0;
    loop->tick.callback = callback;
    loop->tick.callback_context = callback ? context : nullptr;
    loop->tick.prev_time = mirt_get_tick();
}

void mirt_event_loop_set_custom_event_callback(MirtEventLoop* loop,
                                               MirtEventLoopCustomEventCallback callback,
                                               void* context) {
    mirt_event_loop_check_thread(loop);
    // A null callback crashes, so the custom callback can be replaced but not removed. A raise
    // follows when bits arrived before any callback was set.
    mirt_check(callback);
    bool pending;
    {
        CriticalSection lock;
        loop->custom.callback = callback;
        loop->custom.context = context;
        pending = loop->custom.events != 0;
    }
    if (pending) mirt_event_loop_raise(loop, MirtEventLoopFlagCustom);
}

// Performs no thread check. Bits are ORed in under the section, and repeated raises just repeat
// the wake-up. Setting 0 still raises, but process_custom then sees no bits and skips the
// callback.
void mirt_event_loop_set_custom_event(MirtEventLoop* loop, uint32_t events) {
    mirt_check(loop);
    {
        CriticalSection lock;
        loop->custom.events |= events;
    }
    mirt_event_loop_raise(loop, MirtEventLoopFlagCustom);
}
