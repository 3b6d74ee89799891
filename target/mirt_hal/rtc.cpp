#include "mirt_hal/rtc.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "board/board.h"
#include "mirt/core/check.h"
#include "mirt/core/log.h"

#define TAG "MirtHalRtc"

// The board's clock is the host clock plus an offset that the firmware sets; the offset is kept
// in the board state folder like the battery-backed RTC keeps its time.
namespace {

constexpr const char* kFile = "rtc_offset";
std::atomic<int64_t> g_offset{0};

int64_t host_seconds() {
    return (int64_t)time(nullptr);
}

}  // namespace

void mirt_hal_rtc_init() {
    std::vector<uint8_t> data;
    if (board_read_file(board_state_path(kFile), &data)) {
        std::string text(data.begin(), data.end());
        char* end = nullptr;
        const long long value = strtoll(text.c_str(), &end, 10);
        if (end != text.c_str()) g_offset = value;
    }
}

uint32_t mirt_hal_rtc_get_timestamp() {
    return (uint32_t)(host_seconds() + g_offset.load());
}

void mirt_hal_rtc_get_datetime(DateTime* datetime) {
    mirt_check(datetime);
    datetime_timestamp_to_datetime(mirt_hal_rtc_get_timestamp(), datetime);
}

void mirt_hal_rtc_set_datetime(const DateTime* datetime) {
    mirt_check(datetime);
    mirt_check(datetime_validate_datetime(datetime));
    const int64_t offset = (int64_t)datetime_datetime_to_timestamp(datetime) - host_seconds();
    g_offset = offset;
    const std::string text = std::to_string(offset) + "\n";
    if (!board_write_file_atomic(board_state_path(kFile), text.data(), text.size())) {
        MIRT_LOG_E(TAG, "Failed to keep the clock offset");
    }
}
