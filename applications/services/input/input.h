// The input service: turns the co-processor's key, encoder and switch reports into key events
// (press, release, short, long, repeat) on the record "input_events", and keeps the mode
// switch's position as an observable state (record "input").
#pragma once

#include <cstdint>

#include "mirt/core/state.h"

typedef enum : uint8_t {
    InputKeyUp = 0,
    InputKeyDown = 1,
    InputKeyRight = 2,
    InputKeyLeft = 3,
    InputKeyOk = 4,
    InputKeyBack = 5,
    InputKeyStart = 6,
    InputKeyVesk = 7,
    InputKeyCustom = 8,
    InputKeyOff = 9,
    InputKeyApps = 10,
    InputKeySettings = 11,
    InputKeyMAX = 12,
} InputKey;

typedef enum : uint8_t {
    InputTypePress = 0,
    InputTypeRelease = 1,
    InputTypeShort = 2,
    InputTypeLong = 3,
    InputTypeRepeat = 4,
    InputTypeMAX = 5,
} InputType;

typedef struct {
    InputKey key;
    InputType type;
    uint8_t sequence_source;   // always 0
    uint32_t sequence_number;  // the press this event belongs to
} InputEvent;

typedef enum : uint8_t {
    InputSwitchPositionVesk = 0,
    InputSwitchPositionStatus = 1,
    InputSwitchPositionOff = 2,
    InputSwitchPositionApps = 3,
    InputSwitchPositionSettings = 4,
    InputSwitchPositionMAX = 5,  // no report yet
} InputSwitchPosition;

typedef struct Input Input;

constexpr const char* INPUT_EVENTS_RECORD = "input_events";  // MirtPubSub of InputEvent
constexpr const char* INPUT_RECORD = "input";

// Service entry (thread "InputSrv").
int32_t input_srv(void* context);

// The switch position (one byte, InputSwitchPosition); subscribers hear the current value at
// once and every change after.
MirtState* input_get_switch_pos(Input* input);

// Remote input: raises the key's press and/or release as a co-processor report would, so the
// usual events follow (press and release together give Press, Short, Release). Any thread.
void input_inject_key(Input* input, InputKey key, bool press, bool release);

// Enumerator names ("InputKeyOk", "InputTypeShort"); out of range: the first name.
const char* input_get_key_name(InputKey key);
const char* input_get_type_name(InputType type);
const char* input_get_switch_position_name(InputSwitchPosition position);
