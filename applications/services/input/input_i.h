/*
 * Holds the service's shared state: the publisher, switch state and loop. For each key it holds a
 * press timer, that press's sequence number and the count of elapsed timer periods.
 */
#pragma once

#include "input.h"
#include "mirt/core/event_loop.h"
#include "mirt/core/event_loop_timer.h"
#include "mirt/core/pubsub.h"

#define INPUT_TAG "InputSrv"

constexpr uint32_t INPUT_PRESS_PERIOD_MS = 150;
constexpr uint8_t INPUT_LONG_PERIODS = 2;

typedef struct {
    MirtEventLoopTimer* press_timer;
    uint32_t sequence;
    InputKey key;
    uint8_t press_counter;
    Input* input;
} InputPinState;

struct Input {
    MirtPubSub* event_pubsub;
    MirtState* switch_pos;
    MirtEventLoop* event_loop;
    InputPinState pin_states[InputKeyMAX];
    uint32_t sequence;
};
