/*
 * Serves the display group. Draw requests are parsed into canvas elements, the canvas application
 * is brought to the front on demand through the desktop record, and the elements go to it through
 * its record. Brightness requests read and set the front and back display services. A draw never
 * displaces a protected application, and it waits, bounded by HTTP_API_DISPLAY_START_WAIT_MS, for
 * a canvas to appear or for an ending one to go, retrying once. Each record is opened just for its
 * call and closed before the reply.
 */
#include "applications/services/web_server/http_api/http_api_display.h"

#include <cstdio>
#include <cstring>

#include "applications/main/canvas/canvas.h"
#include "applications/services/back_display/back_display.h"
#include "applications/services/front_display/front_display.h"
#include "applications/services/desktop/desktop.h"
#include "applications/services/loader/loader.h"
#include "applications/services/sntp/sntp.h"
#include "applications/services/web_server/http_api/http_api_audio.h"
#include "applications/services/web_server/http_api/http_api_display_parse.h"
#include "applications/services/web_server/http_reply.h"
#include "mirt/core/base.h"
#include "mirt/core/kernel.h"
#include "mirt/core/log.h"
#include "mirt/core/record.h"

namespace {

constexpr const char* kTag = "HttpDisplay";
constexpr const char* kCanvasAppId = "canvas";
constexpr const char* kCanvasAppName = "Canvas";
// With the 3000 ms wait this gives up to 601 checks with a 5 ms pause between them.
constexpr uint32_t kPollMs = 5;
constexpr size_t kQueryAppIdMax = 63;
constexpr size_t kBrightnessTextMax = 4;
// Marks automatic brightness, both for the query value "auto" and in the reply text.
constexpr uint8_t kBrightnessAuto = 255;
constexpr uint8_t kBrightnessMax = 100;

// Applications a draw never replaces: the timer, and those that must not be cut off half way
// (start-up, switching off, a firmware update, pairing).
const char* const PROTECTED_APPS[] = {
    "Vesk", "Power On", "Software Power Off", "Firmware update", "Matter settings", "Ble settings",
};

// An exact, case-sensitive match against the name the loader reports.
bool is_protected(const char* name) {
    for (const char* protected_name : PROTECTED_APPS) {
        if (strcmp(protected_name, name) == 0) return true;
    }
    return false;
}

// Polls `done` until it holds or the start wait has passed.
template <typename Predicate>
bool wait_bounded(Predicate done) {
    // Checks before the first pause, so a condition that already holds costs no delay; the last
    // check comes after 3000 ms of pauses.
    for (uint32_t waited = 0;; waited += kPollMs) {
        if (done()) return true;
        if (waited >= HTTP_API_DISPLAY_START_WAIT_MS) return false;
        mirt_delay_ms(kPollMs);
    }
}

typedef enum : uint8_t {
    CanvasStartOk,
    CanvasStartBusy,
    CanvasStartFailed,
} CanvasStart;

// Asks the desktop to put the canvas in front (the running application gets the exit signal and
// the transition plays); the caller waits, bounded, for the canvas record.
bool replace_with_canvas() {
    // Without a desktop record nothing is queued, and the start counts as failed.
    if (!mirt_record_exists(RECORD_DESKTOP)) return false;
    auto* desktop = static_cast<Desktop*>(mirt_record_open(RECORD_DESKTOP));
    const bool queued = desktop_replace_current_app(desktop, kCanvasAppId, nullptr);
    mirt_record_close(RECORD_DESKTOP);
    return queued;
}

CanvasStart ensure_canvas() {
    // An existing record answers Ok at once, even for a canvas that is closing; show and
    // draw_elements deal with that case.
    if (mirt_record_exists(RECORD_CANVAS)) return CanvasStartOk;
    auto* loader = static_cast<Loader*>(mirt_record_open(RECORD_LOADER));
    MirtString* name = mirt_string_alloc();
    CanvasStart start = CanvasStartOk;
    // When the loader reports no application name, the protected check is skipped and the canvas
    // is started.
    if (loader_get_application_name(loader, name) && is_protected(mirt_string_get_cstr(name))) {
        start = CanvasStartBusy;
    } else if (!replace_with_canvas() ||
               !wait_bounded([] { return mirt_record_exists(RECORD_CANVAS); })) {
        start = CanvasStartFailed;
    }
    mirt_string_free(name);
    mirt_record_close(RECORD_LOADER);
    return start;
}

int64_t utc_now() {
    auto* sntp = static_cast<Sntp*>(mirt_record_open(RECORD_SNTP));
    const int64_t now = sntp_get_utc_timestamp(sntp);
    mirt_record_close(RECORD_SNTP);
    return now;
}

// The canvas record, opened only while it exists: never blocks waiting for one to appear.
CanvasApp* canvas_open() {
    return mirt_record_exists(RECORD_CANVAS)
               ? static_cast<CanvasApp*>(mirt_record_open(RECORD_CANVAS))
               : nullptr;
}

typedef enum : uint8_t {
    DrawShown,
    DrawRefused,
    DrawCanvasEnding,
} DrawResult;

// The canvas may end between the check and the open, or while the request waits in its queue.
DrawResult show(const char* app_id, const CanvasElementsArray* elements) {
    CanvasApp* canvas = canvas_open();
    if (canvas == nullptr) return DrawCanvasEnding;
    DrawResult result = DrawShown;
    // A refusal is told apart from a closing canvas by asking canvas_is_closing while the record
    // is still open.
    if (!canvas_show_elements(canvas, app_id, elements)) {
        result = canvas_is_closing(canvas) ? DrawCanvasEnding : DrawRefused;
    }
    mirt_record_close(RECORD_CANVAS);
    return result;
}

// 0 when the elements are shown, else the reply's status and message.
int draw_elements(const char* app_id, const CanvasElementsArray* elements, const char** message) {
    // A canvas on its way out is replaced by a new one, once.
    for (int attempt = 0; attempt < 2; attempt++) {
        // Trace: the first pass finds a canvas ending, waits until its record is gone, and the
        // second pass starts a fresh one. A second ending canvas, a failed start or a wait that
        // runs out gives 503; a protected application gives 423 and a refused draw 400 at once.
        const CanvasStart start = ensure_canvas();
        if (start == CanvasStartBusy) {
            *message = "Loader is busy with another app";
            return 423;
        }
        if (start == CanvasStartFailed) break;
        const DrawResult result = show(app_id, elements);
        if (result == DrawShown) return 0;
        if (result == DrawRefused) {
            *message = "Bad Request";
            return 400;
        }
        // The ending canvas still holds the loader: wait until it has gone before starting anew.
        if (!wait_bounded([] { return !mirt_record_exists(RECORD_CANVAS); })) break;
    }
    *message = "Failed to load app";
    return 503;
}

bool post_draw(MirtString* sub_path, HttpConn* conn, HttpMessage* msg, void* context) {
    (void)context;
    if (!mirt_string_empty(sub_path)) return false;
    MirtString* app_id = mirt_string_alloc();
    CanvasElementsArray elements;
    canvas_elements_init(&elements);
    // The parser may leave elements partly filled when it refuses, so the array is cleared on
    // every path below; the app id it copies out is passed on with the elements.
    if (!http_api_display_parse_draw(msg->body.ptr, msg->body.len, utc_now(), app_id, &elements)) {
        http_api_reply_bad_request(conn);
    } else {
        const char* message = nullptr;
        const int status = draw_elements(mirt_string_get_cstr(app_id), &elements, &message);
        if (status == 0) {
            http_api_reply_ok(conn);
        } else {
            MIRT_LOG_D(kTag, "Draw answered %d", status);
            http_api_reply_error(conn, status, message);
        }
    }
    canvas_elements_clear(&elements);
    mirt_string_free(app_id);
    return true;
}

bool delete_draw(MirtString* sub_path, HttpConn* conn, HttpMessage* msg, void* context) {
    (void)context;
    if (!mirt_string_empty(sub_path)) return false;
    char app_id[kQueryAppIdMax + 1];
    const bool has_app_id = http_get_var(msg->query, "app_id", app_id, sizeof(app_id)) >= 0;
    auto* loader = static_cast<Loader*>(mirt_record_open(RECORD_LOADER));
    MirtString* name = mirt_string_alloc();
    // Compares with the display name "Canvas", not the "canvas" id used to start it.
    const bool canvas_in_front =
        loader_get_application_name(loader, name) && mirt_string_equal_str(name, kCanvasAppName);
    mirt_string_free(name);
    mirt_record_close(RECORD_LOADER);
    // Acts only while the canvas is in front and its record still exists. A present app_id is
    // passed on and an absent one becomes null. The reply is 200 either way, even when nothing was
    // cleared.
    if (canvas_in_front) {
        CanvasApp* canvas = canvas_open();
        if (canvas != nullptr) {
            canvas_delete_elements(canvas, has_app_id ? app_id : nullptr);
            mirt_record_close(RECORD_CANVAS);
        }
    }
    http_api_reply_ok(conn);
    return true;
}

// The 8-byte buffers hold "auto" or up to "255" with room to spare.
void brightness_text(uint8_t value, char* text, size_t size) {
    if (value == kBrightnessAuto) {
        snprintf(text, size, "auto");
    } else {
        snprintf(text, size, "%u", (unsigned)value);
    }
}

bool get_brightness(MirtString* sub_path, HttpConn* conn, HttpMessage* msg, void* context) {
    (void)msg;
    (void)context;
    if (!mirt_string_empty(sub_path)) return false;
    auto* front = static_cast<FrontDisplaySrv*>(mirt_record_open(FRONT_DISPLAY_RECORD));
    // The front value is the stored setting, the back one comes from back_display_get_brightness;
    // both go into the reply as quoted strings such as "auto" or "40".
    const uint8_t front_value = front_display_get_brightness_setting(front);
    mirt_record_close(FRONT_DISPLAY_RECORD);
    auto* back = static_cast<BackDisplaySrv*>(mirt_record_open(BACK_DISPLAY_RECORD));
    const uint8_t back_value = back_display_get_brightness(back);
    mirt_record_close(BACK_DISPLAY_RECORD);
    char front_text[8];
    char back_text[8];
    brightness_text(front_value, front_text, sizeof(front_text));
    brightness_text(back_value, back_text, sizeof(back_text));
    http_api_reply_object(conn, 200, "\"front\":\"%s\",\"back\":\"%s\"", front_text, back_text);
    return true;
}

// One query value: absent (false in `present`), or valid in `value`. False when present but bad.
bool read_brightness(HttpMessage* msg, const char* key, bool* present, uint8_t* value) {
    char text[kBrightnessTextMax + 1];
    *present = http_get_var(msg->query, key, text, sizeof(text)) >= 0;
    return !*present || http_api_display_parse_brightness(text, value);
}

bool post_brightness(MirtString* sub_path, HttpConn* conn, HttpMessage* msg, void* context) {
    (void)context;
    if (!mirt_string_empty(sub_path)) return false;
    bool has_front;
    bool has_back;
    uint8_t front_value = 0;
    uint8_t back_value = 0;
    // Both values are checked before either display changes.
    if (!read_brightness(msg, "front", &has_front, &front_value) ||
        !read_brightness(msg, "back", &has_back, &back_value) || (!has_front && !has_back)) {
        // Also reached for front=50&back=x, so the front display stays unchanged, and for a query
        // with neither key.
        http_api_reply_bad_request(conn);
        return true;
    }
    if (has_front) {
        front_display_set_brightness(
            static_cast<FrontDisplaySrv*>(mirt_record_open(FRONT_DISPLAY_RECORD)), front_value);
        mirt_record_close(FRONT_DISPLAY_RECORD);
    }
    if (has_back) {
        back_display_set_brightness(
            static_cast<BackDisplaySrv*>(mirt_record_open(BACK_DISPLAY_RECORD)), back_value);
        mirt_record_close(BACK_DISPLAY_RECORD);
    }
    http_api_reply_ok(conn);
    return true;
}

const HttpHandler HANDLERS_DISPLAY[] = {
    {"draw", "POST", HttpHandlerCustom, nullptr, nullptr, nullptr, nullptr, nullptr, post_draw,
     nullptr},
    {"draw", "DELETE", HttpHandlerCustom, nullptr, nullptr, nullptr, nullptr, nullptr, delete_draw,
     nullptr},
    {"brightness", "GET", HttpHandlerCustom, nullptr, nullptr, nullptr, nullptr, nullptr,
     get_brightness, nullptr},
    {"brightness", "POST", HttpHandlerCustom, nullptr, nullptr, nullptr, nullptr, nullptr,
     post_brightness, nullptr},
};

}  // namespace

const HttpHandler* http_api_display_routes(size_t* count) {
    *count = MIRT_ARRAY_SIZE(HANDLERS_DISPLAY);
    return HANDLERS_DISPLAY;
}

// Built from the same static rows that http_api_display_routes hands out.
void* http_api_display_alloc() {
    return http_handlers_list_alloc(HANDLERS_DISPLAY, MIRT_ARRAY_SIZE(HANDLERS_DISPLAY));
}

bool http_api_display_parse_brightness(const char* text, uint8_t* value) {
    // "auto" must match exactly and gives 255; anything else goes through the volume parser, so
    // "050" gives 50, while "101" and "-1" fail.
    if (strcmp(text, "auto") == 0) {
        *value = kBrightnessAuto;
        return true;
    }
    uint32_t number;
    if (!http_api_audio_parse_volume(text, &number) || number > kBrightnessMax) return false;
    *value = (uint8_t)number;
    return true;
}
