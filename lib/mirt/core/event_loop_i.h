// Internals of the event loop, shared by its units (loop, timers, link notification).
#pragma once

#include <cstdint>

#include "event_loop.h"
#include "event_loop_timer.h"
#include "memmgr.h"

// Intrusive doubly-linked list. A node is "in a list" exactly while `linked` is set.
template <typename T>
struct MirtEventLoopListLink {
    T* prev;
    T* next;
    bool linked;
};

template <typename T, MirtEventLoopListLink<T> T::*Link>
struct MirtEventLoopList {
    T* first;
    T* last;

    bool empty() const { return first == nullptr; }
    static bool contains(const T* node) { return (node->*Link).linked; }
    static T* next_of(const T* node) { return (node->*Link).next; }
    static T* prev_of(const T* node) { return (node->*Link).prev; }

    void insert_after(T* position, T* node) {  // position null: at the start
        MirtEventLoopListLink<T>& link = node->*Link;
        link.prev = position;
        link.next = position ? (position->*Link).next : first;
        link.linked = true;
        if (link.next) {
            (link.next->*Link).prev = node;
        } else {
            last = node;
        }
        if (position) {
            (position->*Link).next = node;
        } else {
            first = node;
        }
    }
    void push_back(T* node) { insert_after(last, node); }
    void remove(T* node) {
        MirtEventLoopListLink<T>& link = node->*Link;
        if (link.prev) {
            (link.prev->*Link).next = link.next;
        } else {
            first = link.next;
        }
        if (link.next) {
            (link.next->*Link).prev = link.prev;
        } else {
            last = link.prev;
        }
        link = {};
    }
    T* pop_front() {
        T* node = first;
        if (node) remove(node);
        return node;
    }
};

struct MirtEventLoopItem {
    MirtEventLoop* owner;  // null once unsubscribed during its own callback
    MirtEventLoopEvent event;
    MirtEventLoopObject* object;
    const MirtEventLoopContract* contract;
    MirtEventLoopEventCallback callback;
    void* callback_context;
    MirtEventLoopListLink<MirtEventLoopItem> waiting_link;
    // Node of the loop's object map (a treap keyed by object address).
    MirtEventLoopItem* tree_left;
    MirtEventLoopItem* tree_right;
    uint32_t tree_priority;
};

struct MirtEventLoopTimer {
    MirtEventLoop* owner;
    MirtEventLoopTimerCallback callback;
    void* context;
    uint32_t interval;
    uint32_t start_time;
    uint32_t next_interval;
    MirtEventLoopListLink<MirtEventLoopTimer> active_link;
    MirtEventLoopListLink<MirtEventLoopTimer> queue_link;
    MirtEventLoopTimerRequest request;
    bool active;
    bool periodic;
};

struct MirtEventLoopPendingNode {
    MirtEventLoopPendingCallback callback;
    void* context;
    MirtEventLoopPendingNode* next;
};

typedef MirtEventLoopList<MirtEventLoopItem, &MirtEventLoopItem::waiting_link>
    MirtEventLoopWaitingList;
typedef MirtEventLoopList<MirtEventLoopTimer, &MirtEventLoopTimer::active_link>
    MirtEventLoopTimerList;
typedef MirtEventLoopList<MirtEventLoopTimer, &MirtEventLoopTimer::queue_link>
    MirtEventLoopTimerQueue;

struct MirtEventLoopPendingQueue {
    MirtEventLoopPendingNode* first;
    MirtEventLoopPendingNode* last;
};

struct MirtEventLoopTick {
    uint32_t interval;
    uint32_t prev_time;
    MirtEventLoopTickCallback callback;
    void* callback_context;
};

struct MirtEventLoopCustom {
    uint32_t events;
    MirtEventLoopCustomEventCallback callback;
    void* context;
};

struct MirtEventLoop {
    MirtThreadId thread_id;
    volatile MirtEventLoopState state;
    MirtEventLoopItem* volatile current_item;
    MirtEventLoopItem* tree;
    MirtEventLoopWaitingList waiting_list;
    MirtEventLoopTimerList timer_list;
    MirtEventLoopTimerQueue timer_queue;
    MirtEventLoopPendingQueue pending_queue;
    MirtEventLoopTick tick;
    MirtEventLoopCustom custom;
};

// Kernel notification index the loops wait on.
constexpr uint32_t MIRT_EVENT_LOOP_NOTIFY_INDEX = 2;

// Raises loop flags on the owner thread (any context).
void mirt_event_loop_raise(MirtEventLoop* loop, uint32_t flags);
// Crashes unless called on the loop's own thread.
void mirt_event_loop_check_thread(const MirtEventLoop* loop);

// Generic subscription with the object's contract; the typed subscribe functions call it.
void mirt_event_loop_subscribe(MirtEventLoop* loop, MirtEventLoopObject* object,
                               const MirtEventLoopContract* contract, MirtEventLoopEvent event,
                               MirtEventLoopEventCallback callback, void* context);

// Appends the item to its loop's waiting list unless it is waiting already. Call inside the
// kernel critical section; returns the thread to raise MirtEventLoopFlagEvent on (the caller does
// that after leaving the critical section).
MirtThreadId mirt_event_loop_item_notify_locked(MirtEventLoopItem* item);

// Remaining ticks of a period that began at `start`: 0 once it has run out.
inline uint32_t mirt_event_loop_time_left(uint32_t start, uint32_t interval, uint32_t now) {
    uint32_t elapsed = now - start;
    return elapsed < interval ? interval - elapsed : 0;
}

// Timer internals (event_loop_timer.cpp), all on the loop's thread.
void mirt_event_loop_process_timer_queue(MirtEventLoop* loop);
// Fires the first timer when it is due; returns whether one fired.
bool mirt_event_loop_process_expired_timers(MirtEventLoop* loop);
// Ticks until the first active timer is due (0 when due, MirtWaitForever when none).
uint32_t mirt_event_loop_get_timer_wait_time(const MirtEventLoop* loop);
