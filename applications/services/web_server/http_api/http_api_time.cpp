/*
 * Serves the three time routes over the real-time clock and the network-time service's settings.
 * Each handler returns false when anything follows its route, so the request is not taken by it.
 * GET formats the clock with the stored zone offset. The timestamp POST parses its query value
 * into local time and writes the clock. The timezone POST stores a new offset. The offset is read
 * fresh from the service on every request, so the clock keeps local time and the offset only
 * shapes how that time is read and written.
 */
#include "applications/services/web_server/http_api/http_api_time.h"

#include <cstddef>

#include "applications/services/sntp/sntp.h"
#include "applications/services/web_server/http_api/http_api.h"
#include "applications/services/web_server/http_api/http_api_time_parse.h"
#include "applications/services/web_server/http_handler.h"
#include "applications/services/web_server/http_reply.h"
#include "mirt/core/base.h"
#include "mirt/core/log.h"
#include "mirt/core/record.h"
#include "mirt_hal/rtc.h"

namespace {

// Room for a timestamp value of up to 23 characters plus its terminator.
constexpr size_t kTimestampMax = 23;
// Six characters fit a signed offset such as "-12:00".
constexpr size_t kTimezoneMax = 6;

// Copies the settings out while the record is open, so the caller holds no record afterwards.
SntpSettings sntp_settings() {
    SntpSettings settings;
    auto* sntp = static_cast<Sntp*>(mirt_record_open(RECORD_SNTP));
    sntp_get_settings(sntp, &settings);
    mirt_record_close(RECORD_SNTP);
    return settings;
}

bool get_time(MirtString* sub_path, HttpConn* conn, HttpMessage* msg, void* context) {
    (void)msg;
    (void)context;
    if (!mirt_string_empty(sub_path)) return false;
    // The clock holds local time; the offset only labels it in the reply.
    const int32_t offset = sntp_settings().timezone_offset;
    DateTime now;
    mirt_hal_rtc_get_datetime(&now);
    char text[HTTP_API_TIME_TEXT_SIZE];
    http_api_time_format(&now, offset, text);
    http_api_reply_object(conn, 200, "\"timestamp\":\"%s\"", text);
    return true;
}

bool post_timestamp(MirtString* sub_path, HttpConn* conn, HttpMessage* msg, void* context) {
    (void)context;
    if (!mirt_string_empty(sub_path)) return false;
    char value[kTimestampMax + 1];
    DateTime local;
    // A missing value and a failed parse both answer 400, and the request still counts as handled.
    if (http_get_var(msg->query, "timestamp", value, sizeof(value)) < 0 ||
        !http_api_time_parse_timestamp(value, sntp_settings().timezone_offset, &local)) {
        http_api_reply_bad_request(conn);
        return true;
    }
    mirt_hal_rtc_set_datetime(&local);
    MIRT_LOG_I(HTTP_API_TAG, "Clock set to %04u-%02u-%02u %02u:%02u:%02u", (unsigned)local.year,
               (unsigned)local.month, (unsigned)local.day, (unsigned)local.hour,
               (unsigned)local.minute, (unsigned)local.second);
    http_api_reply_ok(conn);
    return true;
}

bool post_timezone(MirtString* sub_path, HttpConn* conn, HttpMessage* msg, void* context) {
    (void)context;
    if (!mirt_string_empty(sub_path)) return false;
    char value[kTimezoneMax + 1];
    int32_t offset;
    if (http_get_var(msg->query, "timezone", value, sizeof(value)) < 0 ||
        !http_api_time_parse_timezone(value, &offset)) {
        http_api_reply_bad_request(conn);
        return true;
    }
    auto* sntp = static_cast<Sntp*>(mirt_record_open(RECORD_SNTP));
    SntpSettings settings;
    sntp_get_settings(sntp, &settings);
    // Only the offset changes. The other settings are written back as they were read, under the
    // same open record.
    settings.timezone_offset = offset;
    const bool saved = sntp_set_settings(sntp, &settings);
    mirt_record_close(RECORD_SNTP);
    // A save the service refuses also answers 400.
    if (!saved) {
        http_api_reply_bad_request(conn);
        return true;
    }
    http_api_reply_ok(conn);
    return true;
}

const HttpHandler HANDLERS_TIME[] = {
    {"", "GET", HttpHandlerCustom, nullptr, nullptr, nullptr, nullptr, nullptr, get_time, nullptr},
    {"timestamp", "POST", HttpHandlerCustom, nullptr, nullptr, nullptr, nullptr, nullptr,
     post_timestamp, nullptr},
    {"timezone", "POST", HttpHandlerCustom, nullptr, nullptr, nullptr, nullptr, nullptr,
     post_timezone, nullptr},
};

}  // namespace

void* http_api_time_alloc() {
    return http_handlers_alloc_table(HANDLERS_TIME, MIRT_ARRAY_SIZE(HANDLERS_TIME));
}
