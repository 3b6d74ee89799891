#include "mirt_hal/rtc.h"

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "board/board.h"
#include "mirt/core/check.h"
#include "mirt/core/log.h"

#define TAG "MirtHalRtc"

// The board's clock is the host clock plus an offset that the firmware sets (to the millisecond,
// as the sub-second counter reads); the offset is kept in the board state folder like the
// battery-backed RTC keeps its time, as seconds with a fraction.
namespace {

constexpr const char* kFile = "rtc_offset";
std::atomic<int64_t> g_offset_ms{0};

int64_t host_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

void keep_offset(int64_t offset_ms) {
    g_offset_ms = offset_ms;
    char text[48];
    snprintf(text, sizeof(text), "%s%lld.%03lld\n", offset_ms < 0 ? "-" : "",
             (long long)(llabs(offset_ms) / 1000), (long long)(llabs(offset_ms) % 1000));
    if (!board_write_file_atomic(board_state_path(kFile), text, strlen(text))) {
        MIRT_LOG_E(TAG, "Failed to keep the clock offset");
    }
}

}  // namespace

void mirt_hal_rtc_init() {
    std::vector<uint8_t> data;
    if (board_read_file(board_state_path(kFile), &data)) {
        std::string text(data.begin(), data.end());
        char* end = nullptr;
        const double value = strtod(text.c_str(), &end);
        if (end != text.c_str()) g_offset_ms = (int64_t)llround(value * 1000.0);
    }
}

uint64_t mirt_hal_rtc_get_timestamp_ms() {
    return (uint64_t)(host_ms() + g_offset_ms.load());
}

uint32_t mirt_hal_rtc_get_timestamp() {
    return (uint32_t)(mirt_hal_rtc_get_timestamp_ms() / 1000);
}

void mirt_hal_rtc_set_timestamp_ms(uint64_t timestamp_ms) {
    keep_offset((int64_t)timestamp_ms - host_ms());
}

void mirt_hal_rtc_get_datetime(DateTime* datetime) {
    mirt_check(datetime);
    datetime_timestamp_to_datetime(mirt_hal_rtc_get_timestamp(), datetime);
}

void mirt_hal_rtc_set_datetime(const DateTime* datetime) {
    mirt_check(datetime);
    mirt_check(datetime_validate_datetime(datetime));
    mirt_hal_rtc_set_timestamp_ms((uint64_t)datetime_datetime_to_timestamp(datetime) * 1000);
}
