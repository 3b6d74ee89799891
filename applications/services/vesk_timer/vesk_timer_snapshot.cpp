// The snapshot's JSON text and validity (see vesk_timer_snapshot.h).
#include "vesk_timer_snapshot.h"

#include <cjson/cJSON.h>

#include <cctype>
#include <cmath>
#include <cstring>

#include "mirt/core/check.h"
#include "mirt/core/memmgr.h"

namespace {

// Indexed by VeskTimerSnapshotType. Matching is exact and case-sensitive, so "simple" is refused.
constexpr const char* kTypeTexts[VeskTimerSnapshotTypeMax] = {"NOT_STARTED", "INFINITE", "SIMPLE",
                                                              "INTERVAL"};
constexpr double kMaxTimestamp = 9007199254740992.0;  // 2^53: every integer below is exact

// A whole JSON number from 0 to `max`.
bool read_whole(const cJSON* object, const char* key, double max, double* out) {
    const cJSON* item = cJSON_GetObjectItem(object, key);
    if (!cJSON_IsNumber(item)) return false;
    const double value = cJSON_GetNumberValue(item);
    // Rejects NaN, infinities, fractions and negatives before any cast. For example, 1.5, -1 and,
    // for a 32-bit field, 4294967296 all fail instead of being truncated.
    if (!std::isfinite(value) || value != std::floor(value) || value < 0 || value > max)
        return false;
    *out = value;
    return true;
}

bool read_u32(const cJSON* object, const char* key, uint32_t* out) {
    double value = 0;
    // The bound is the largest 32-bit unsigned value, so the cast below cannot wrap.
    if (!read_whole(object, key, 4294967295.0, &value)) return false;
    *out = (uint32_t)value;
    return true;
}

bool read_bool(const cJSON* object, const char* key, bool* out) {
    const cJSON* item = cJSON_GetObjectItem(object, key);
    if (!cJSON_IsBool(item)) return false;
    *out = cJSON_IsTrue(item);
    return true;
}

bool read_common(const cJSON* object, VeskTimerSnapshotCommon* common) {
    const cJSON* card_id = cJSON_GetObjectItem(object, "card_id");
    if (!cJSON_IsString(card_id)) return false;
    const char* text = cJSON_GetStringValue(card_id);
    // Only the length is checked here; the character format is left to
    // vesk_timer_snapshot_is_valid_card_id. The 37-byte copy includes the terminator.
    if (strlen(text) != VESK_TIMER_CARD_ID_LENGTH) return false;
    memcpy(common->card_id, text, VESK_TIMER_CARD_ID_LENGTH + 1);
    return read_bool(object, "is_paused", &common->is_paused);
}

bool read_interval(const cJSON* object, VeskTimerSnapshotInterval* in) {
    const cJSON* settings = cJSON_GetObjectItem(object, "interval_settings");
    // Reading stops at the first missing or mistyped field and may leave some fields of `in`
    // already written. The deserializer works on a copy, so these partial writes never reach its
    // output. The "type" member of interval_settings is not read.
    return read_common(object, &in->common) &&
           read_u32(object, "current_interval", &in->state.index) &&
           read_u32(object, "current_interval_time_total_ms", &in->state.time_total_ms) &&
           read_u32(object, "current_interval_time_left_ms", &in->state.time_left_ms) &&
           cJSON_IsObject(settings) &&
           read_u32(settings, "interval_work_ms", &in->settings.work_time_ms) &&
           read_u32(settings, "interval_rest_ms", &in->settings.rest_time_ms) &&
           read_u32(settings, "interval_work_cycles_count", &in->settings.cycles_count) &&
           read_bool(settings, "is_autostart_enabled", &in->settings.is_autostart_enabled);
}

bool read_snapshot(const cJSON* root, VeskTimerSnapshot* out) {
    const cJSON* object = cJSON_GetObjectItem(root, "snapshot");
    if (!cJSON_IsObject(object)) return false;
    const cJSON* type_item = cJSON_GetObjectItem(object, "type");
    if (!cJSON_IsString(type_item)) return false;
    int type = -1;
    // An unknown type leaves `type` at -1, which reaches the default case.
    for (int i = 0; i < VeskTimerSnapshotTypeMax; i++) {
        if (strcmp(cJSON_GetStringValue(type_item), kTypeTexts[i]) == 0) type = i;
    }
    bool ok = false;
    switch (type) {
        // NotStarted reads no further fields, so the union keeps whatever the output held before.
        case VeskTimerSnapshotTypeNotStarted:
            ok = true;
            break;
        case VeskTimerSnapshotTypeInfinite:
            ok = read_common(object, &out->infinite.common);
            break;
        case VeskTimerSnapshotTypeSimple:
            ok = read_common(object, &out->simple.common) &&
                 read_u32(object, "time_left_ms", &out->simple.time_left_ms);
            break;
        case VeskTimerSnapshotTypeInterval:
            ok = read_interval(object, &out->interval);
            break;
        default:
            return false;
    }
    // The type is written only on success.
    if (ok) out->type = (VeskTimerSnapshotType)type;
    return ok;
}

void add_common(cJSON* object, const VeskTimerSnapshotCommon& common) {
    // Copies exactly 36 characters and terminates them locally, so the JSON string comes from a
    // bounded buffer even if the stored id lacks a terminator.
    char card_id[VESK_TIMER_CARD_ID_LENGTH + 1];
    memcpy(card_id, common.card_id, VESK_TIMER_CARD_ID_LENGTH);
    card_id[VESK_TIMER_CARD_ID_LENGTH] = '\0';
    cJSON_AddStringToObject(object, "card_id", card_id);
    cJSON_AddBoolToObject(object, "is_paused", common.is_paused);
}

}  // namespace

const char* vesk_timer_snapshot_type_text(VeskTimerSnapshotType type) {
    mirt_check(type < VeskTimerSnapshotTypeMax);
    return kTypeTexts[type];
}

// Each type writes the keys its reader expects; NotStarted falls to the default case and gets only
// its type and the timestamp. The timestamp sits beside "snapshot", not inside it.
char* vesk_timer_snapshot_serialize(const VeskTimerSnapshot* snapshot) {
    mirt_check(snapshot);
    cJSON* root = cJSON_CreateObject();
    cJSON* object = cJSON_AddObjectToObject(root, "snapshot");
    cJSON_AddStringToObject(object, "type", vesk_timer_snapshot_type_text(snapshot->type));
    switch (snapshot->type) {
        case VeskTimerSnapshotTypeInfinite:
            add_common(object, snapshot->infinite.common);
            break;
        case VeskTimerSnapshotTypeSimple:
            add_common(object, snapshot->simple.common);
            cJSON_AddNumberToObject(object, "time_left_ms", snapshot->simple.time_left_ms);
            break;
        case VeskTimerSnapshotTypeInterval: {
            const VeskTimerSnapshotInterval& in = snapshot->interval;
            add_common(object, in.common);
            cJSON_AddNumberToObject(object, "current_interval", in.state.index);
            cJSON_AddNumberToObject(object, "current_interval_time_total_ms",
                                    in.state.time_total_ms);
            cJSON_AddNumberToObject(object, "current_interval_time_left_ms", in.state.time_left_ms);
            cJSON* settings = cJSON_AddObjectToObject(object, "interval_settings");
            cJSON_AddStringToObject(settings, "type", "INTERVAL");
            cJSON_AddNumberToObject(settings, "interval_work_ms", in.settings.work_time_ms);
            cJSON_AddNumberToObject(settings, "interval_rest_ms", in.settings.rest_time_ms);
            cJSON_AddNumberToObject(settings, "interval_work_cycles_count",
                                    in.settings.cycles_count);
            cJSON_AddBoolToObject(settings, "is_autostart_enabled",
                                  in.settings.is_autostart_enabled);
            break;
        }
        default:
            break;
    }
    // A double holds every integer up to 2^53 exactly, the same bound the reader enforces.
    cJSON_AddNumberToObject(root, "snapshot_timestamp_ms", (double)snapshot->timestamp_ms);
    char* printed = cJSON_PrintUnformatted(root);
    cJSON_Delete(root);
    mirt_check(printed);
    char* text = mirt_strdup(printed);
    cJSON_free(printed);
    return text;
}

bool vesk_timer_snapshot_deserialize(VeskTimerSnapshot* out, const char* json_text) {
    mirt_check(out && json_text);
    cJSON* root = cJSON_Parse(json_text);
    double timestamp = 0;
    // Parsing into a copy of `out` leaves the caller's snapshot untouched on any failure. A null
    // root from bad text fails the object test, and cJSON_Delete accepts it.
    VeskTimerSnapshot read = *out;
    const bool ok = cJSON_IsObject(root) && read_snapshot(root, &read) &&
                    read_whole(root, "snapshot_timestamp_ms", kMaxTimestamp, &timestamp);
    cJSON_Delete(root);
    if (!ok) return false;
    read.timestamp_ms = (uint64_t)timestamp;
    *out = read;
    return true;
}

bool vesk_timer_snapshot_is_valid_card_id(const char* card_id) {
    mirt_check(card_id);
    // Stops at a terminator before reading past it, so shorter strings are rejected without
    // overrun. The cast to unsigned char keeps isxdigit defined for bytes above 127. For example,
    // "0123abcd-0000-ABCD-0000-0123456789ef" passes.
    for (uint32_t i = 0; i < VESK_TIMER_CARD_ID_LENGTH; i++) {
        const char c = card_id[i];
        if (c == '\0') return false;
        const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        if (dash ? c != '-' : !isxdigit((unsigned char)c)) return false;
    }
    return true;
}

// Judges values only, not JSON shape; an unknown type is invalid.
bool vesk_timer_snapshot_is_valid(const VeskTimerSnapshot* snapshot) {
    mirt_check(snapshot);
    switch (snapshot->type) {
        case VeskTimerSnapshotTypeNotStarted:
            return true;
        case VeskTimerSnapshotTypeInfinite:
            return vesk_timer_snapshot_is_valid_card_id(snapshot->infinite.common.card_id);
        case VeskTimerSnapshotTypeSimple:
            // Time left may be anything from zero to 24 hours.
            return vesk_timer_snapshot_is_valid_card_id(snapshot->simple.common.card_id) &&
                   snapshot->simple.time_left_ms <= VESK_TIMER_SIMPLE_MAX_MS;
        case VeskTimerSnapshotTypeInterval: {
            // The cycle count is bounded before 2n - 2 is computed, so n is at least 2. For
            // example, 3 cycles allow indices 0 to 4: work at 0, 2 and 4, rest at 1 and 3. Time
            // left must not exceed the interval's total or 8 hours.
            const VeskTimerSnapshotInterval& in = snapshot->interval;
            const auto length_ok = [](uint32_t ms) {
                return ms >= VESK_TIMER_INTERVAL_MIN_MS && ms <= VESK_TIMER_INTERVAL_MAX_MS;
            };
            // n cycles have intervals 0 to 2n - 2.
            return vesk_timer_snapshot_is_valid_card_id(in.common.card_id) &&
                   in.settings.cycles_count >= VESK_TIMER_CYCLES_MIN &&
                   in.settings.cycles_count <= VESK_TIMER_CYCLES_MAX &&
                   length_ok(in.settings.work_time_ms) && length_ok(in.settings.rest_time_ms) &&
                   in.state.index <= 2 * in.settings.cycles_count - 2 &&
                   in.state.time_left_ms <= in.state.time_total_ms &&
                   in.state.time_left_ms <= VESK_TIMER_INTERVAL_MAX_MS;
        }
        default:
            return false;
    }
}
