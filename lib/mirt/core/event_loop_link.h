// What an object must provide so that an event loop can wait on it. Every waitable primitive
// embeds a MirtEventLoopLink and calls mirt_event_loop_link_notify() when it becomes readable
// (In) or writable (Out); the event loop implements the notification.
#pragma once

#include <cstdint>

typedef enum : uint32_t {
    MirtEventLoopEventIn = 0x00000001u,
    MirtEventLoopEventOut = 0x00000002u,
    MirtEventLoopEventMask = 0x00000003u,
    MirtEventLoopEventFlagEdge = 0x00000004u,
    MirtEventLoopEventFlagOnce = 0x00000008u,
    MirtEventLoopEventFlagMask = 0xFFFFFFFCu,
} MirtEventLoopEvent;

typedef struct MirtEventLoopItem MirtEventLoopItem;

typedef struct {
    MirtEventLoopItem* item_in;
    MirtEventLoopItem* item_out;
} MirtEventLoopLink;

// Any object an event loop can watch.
typedef void MirtEventLoopObject;

typedef MirtEventLoopLink* (*MirtEventLoopContractGetLink)(MirtEventLoopObject* object);
typedef bool (*MirtEventLoopContractGetLevel)(MirtEventLoopObject* object,
                                              MirtEventLoopEvent direction);

typedef struct {
    MirtEventLoopContractGetLink get_link;
    MirtEventLoopContractGetLevel get_level;
} MirtEventLoopContract;

// From any thread or interrupt. `event` is exactly MirtEventLoopEventIn or MirtEventLoopEventOut.
void mirt_event_loop_link_notify(MirtEventLoopLink* link, MirtEventLoopEvent event);
