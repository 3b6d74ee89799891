// The snapshot parser on random texts: whatever it accepts writes back to a text that reads
// again to the same record, and judging it never crashes.
#include <cstring>
#include <string>

#include "mirt/core/memmgr.h"
#include "vesk_timer/vesk_timer_snapshot.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    VeskTimerSnapshot snapshot;
    memset(&snapshot, 0, sizeof(snapshot));
    snapshot.type = VeskTimerSnapshotTypeMax;
    if (!vesk_timer_snapshot_deserialize(&snapshot, text.c_str())) {
        if (snapshot.type != VeskTimerSnapshotTypeMax) __builtin_trap();
        return 0;
    }
    if (snapshot.type >= VeskTimerSnapshotTypeMax) __builtin_trap();
    (void)vesk_timer_snapshot_is_valid(&snapshot);
    char* written = vesk_timer_snapshot_serialize(&snapshot);
    VeskTimerSnapshot again;
    memcpy(&again, &snapshot, sizeof(again));
    again.type = VeskTimerSnapshotTypeMax;
    if (!vesk_timer_snapshot_deserialize(&again, written)) __builtin_trap();
    if (again.type != snapshot.type || again.timestamp_ms != snapshot.timestamp_ms)
        __builtin_trap();
    if (memcmp(&again, &snapshot, sizeof(again)) != 0) __builtin_trap();
    mirt_free(written);
    return 0;
}
