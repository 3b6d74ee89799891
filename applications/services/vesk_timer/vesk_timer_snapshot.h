// The snapshot of the Vesk timer: a timestamped picture of the running timer that the device
// exchanges with other clients, its JSON text and the rules by which one is accepted.
#pragma once

#include <cstdint>

typedef enum : uint8_t {
    VeskTimerSnapshotTypeNotStarted = 0,
    VeskTimerSnapshotTypeInfinite = 1,
    VeskTimerSnapshotTypeSimple = 2,
    VeskTimerSnapshotTypeInterval = 3,
    VeskTimerSnapshotTypeMax = 4,
} VeskTimerSnapshotType;

constexpr uint32_t VESK_TIMER_CARD_ID_LENGTH = 36;
#define VESK_TIMER_CARD_ID_ZERO "00000000-0000-0000-0000-000000000000"

// Limits that every accepted snapshot keeps (and so every snapshot the device makes).
constexpr uint32_t VESK_TIMER_SIMPLE_MAX_MS = 86400000;    // 24 hours
constexpr uint32_t VESK_TIMER_INTERVAL_MIN_MS = 300000;    // 5 minutes
constexpr uint32_t VESK_TIMER_INTERVAL_MAX_MS = 28800000;  // 8 hours
constexpr uint32_t VESK_TIMER_CYCLES_MIN = 2;
constexpr uint32_t VESK_TIMER_CYCLES_MAX = 35;

typedef struct {
    char card_id[VESK_TIMER_CARD_ID_LENGTH + 1];
    bool is_paused;
} VeskTimerSnapshotCommon;

typedef struct {
    VeskTimerSnapshotCommon common;
} VeskTimerSnapshotInfinite;

typedef struct {
    VeskTimerSnapshotCommon common;
    uint32_t time_left_ms;
} VeskTimerSnapshotSimple;

typedef struct {
    uint32_t index;  // even: work, odd: rest
    uint32_t time_total_ms;
    uint32_t time_left_ms;
} VeskTimerIntervalState;

typedef struct {
    uint32_t work_time_ms;
    uint32_t rest_time_ms;
    uint32_t cycles_count;  // work intervals in all
    bool is_autostart_enabled;
} VeskTimerIntervalSettings;

typedef struct {
    VeskTimerSnapshotCommon common;
    VeskTimerIntervalState state;
    VeskTimerIntervalSettings settings;
} VeskTimerSnapshotInterval;

typedef struct {
    VeskTimerSnapshotType type;
    uint64_t timestamp_ms;  // UTC
    union {
        VeskTimerSnapshotInfinite infinite;
        VeskTimerSnapshotSimple simple;
        VeskTimerSnapshotInterval interval;
    };
} VeskTimerSnapshot;

// A new zero-terminated unformatted JSON text (free it with mirt_free). A type past Interval is
// a fatal check.
char* vesk_timer_snapshot_serialize(const VeskTimerSnapshot* snapshot);
// True when the text has every field its type needs with the right JSON types. Numbers must be
// whole and fit their field (32 bits; the timestamp a whole number from 0 to 2^53); others are
// refused rather than truncated. On failure `out` is left as it was; a NOT_STARTED text sets only
// the type and the timestamp. Values are judged by vesk_timer_snapshot_is_valid.
bool vesk_timer_snapshot_deserialize(VeskTimerSnapshot* out, const char* json_text);
bool vesk_timer_snapshot_is_valid(const VeskTimerSnapshot* snapshot);
// 36 characters: hexadecimal digits of either case with "-" at positions 8, 13, 18 and 23.
bool vesk_timer_snapshot_is_valid_card_id(const char* card_id);
// "NOT_STARTED", "INFINITE", "SIMPLE", "INTERVAL"; a type past Interval is a fatal check.
const char* vesk_timer_snapshot_type_text(VeskTimerSnapshotType type);
