/*
 * Implements the audio group as four custom rows: play and stop a sound, and read and set the
 * volume. Each row answers only when the sub-path is empty, and each opens the audio record just
 * for its call. The play path goes through http_api_audio_file_path, which the display parser also
 * uses for images, as it uses the volume parser for brightness.
 */
#include "applications/services/web_server/http_api/http_api_audio.h"

#include <cmath>
#include <cstring>

#include "applications/services/audio/audio.h"
#include "applications/services/web_server/http_handler.h"
#include "applications/services/web_server/http_reply.h"
#include "mirt/core/base.h"
#include "mirt/core/record.h"

namespace {

// Buffers hold these lengths plus a terminator; the volume buffer fits "100" and one more
// character, which the parser then refuses.
constexpr size_t kQueryValueMax = 31;
constexpr size_t kVolumeTextMax = 4;
constexpr uint32_t kVolumeMax = 100;

// True when `text` holds ".." as a whole component ("/" separated).
bool has_parent_component(const char* text) {
    // Walks one component at a time: for "a/../b" it sees "a", then "..", and returns true; "..a"
    // and "a.." have other lengths and pass.
    for (const char* p = text; *p != '\0';) {
        const char* end = strchr(p, '/');
        const size_t length = end != nullptr ? (size_t)(end - p) : strlen(p);
        if (length == 2 && p[0] == '.' && p[1] == '.') return true;
        p += length;
        if (*p == '/') p++;
    }
    return false;
}

bool component_safe(const char* text, bool allow_slash) {
    return text[0] != '\0' && text[0] != '/' && strchr(text, '\\') == nullptr &&
           (allow_slash || strchr(text, '/') == nullptr) && !has_parent_component(text);
}

Audio* audio_open() {
    return static_cast<Audio*>(mirt_record_open(RECORD_AUDIO));
}

void audio_close() {
    mirt_record_close(RECORD_AUDIO);
}

bool post_play(MirtString* sub_path, HttpConn* conn, HttpMessage* msg, void* context) {
    (void)context;
    // A non-empty sub-path returns false, so this row does not take the request.
    if (!mirt_string_empty(sub_path)) return false;
    char app_id[kQueryValueMax + 1];
    char path[kQueryValueMax + 1];
    MirtString* file = mirt_string_alloc();
    bool played = false;
    // An empty value passes this >= 0 test and is then refused by component_safe.
    if (http_get_var(msg->query, "app_id", app_id, sizeof(app_id)) >= 0 &&
        http_get_var(msg->query, "path", path, sizeof(path)) >= 0 &&
        http_api_audio_file_path(app_id, path, file)) {
        Audio* audio = audio_open();
        played = audio_play_file(audio, mirt_string_get_cstr(file));
        audio_close();
    }
    mirt_string_free(file);
    // Every failure, from a bad query to audio_play_file returning false, is answered 400.
    if (played) {
        http_api_reply_ok(conn);
    } else {
        http_api_reply_bad_request(conn);
    }
    return true;
}

bool delete_play(MirtString* sub_path, HttpConn* conn, HttpMessage* msg, void* context) {
    (void)msg;
    (void)context;
    if (!mirt_string_empty(sub_path)) return false;
    audio_stop(audio_open());
    audio_close();
    http_api_reply_ok(conn);
    return true;
}

bool get_volume(MirtString* sub_path, HttpConn* conn, HttpMessage* msg, void* context) {
    (void)msg;
    (void)context;
    if (!mirt_string_empty(sub_path)) return false;
    const float volume = audio_get_volume(audio_open());
    audio_close();
    // Rounded, so that a volume set as a percentage reads back as that percentage.
    http_api_reply_object(conn, 200, "\"volume\":%lu", (unsigned long)lroundf(volume * 100.0f));
    return true;
}

bool post_volume(MirtString* sub_path, HttpConn* conn, HttpMessage* msg, void* context) {
    (void)context;
    if (!mirt_string_empty(sub_path)) return false;
    char text[kVolumeTextMax + 1];
    uint32_t volume;
    if (http_get_var(msg->query, "volume", text, sizeof(text)) < 0 ||
        !http_api_audio_parse_volume(text, &volume)) {
        http_api_reply_bad_request(conn);
        return true;
    }
    // The percentage is stored as a fraction, e.g. 40 becomes 0.4f, which get_volume scales back
    // and rounds.
    audio_set_volume(audio_open(), (float)volume / 100.0f);
    audio_close();
    http_api_reply_ok(conn);
    return true;
}

const HttpHandler HANDLERS_AUDIO[] = {
    {"play", "POST", HttpHandlerCustom, nullptr, nullptr, nullptr, nullptr, nullptr, post_play,
     nullptr},
    {"play", "DELETE", HttpHandlerCustom, nullptr, nullptr, nullptr, nullptr, nullptr, delete_play,
     nullptr},
    {"volume", "GET", HttpHandlerCustom, nullptr, nullptr, nullptr, nullptr, nullptr, get_volume,
     nullptr},
    {"volume", "POST", HttpHandlerCustom, nullptr, nullptr, nullptr, nullptr, nullptr, post_volume,
     nullptr},
};

}  // namespace

void* http_api_audio_alloc() {
    // Built with http_handlers_alloc_table, unlike the list contexts of the display and assets
    // groups.
    return http_handlers_alloc_table(HANDLERS_AUDIO, MIRT_ARRAY_SIZE(HANDLERS_AUDIO));
}

bool http_api_audio_file_path(const char* app_id, const char* path, MirtString* out) {
    // "." is refused only as the app id, where it would name the assets folder itself; the path is
    // checked with slashes allowed, so "img/a.wav" is accepted.
    if (!component_safe(app_id, false) || strcmp(app_id, ".") == 0 || !component_safe(path, true)) {
        return false;
    }
    mirt_string_printf(out, "%s/%s/%s", HTTP_API_AUDIO_ASSETS, app_id, path);
    return true;
}

// At most three digits are read, so the value cannot overflow. Leading zeros are accepted, so
// "007" gives 7. "1000" fails at its fourth digit, and "" fails the digit count.
bool http_api_audio_parse_volume(const char* text, uint32_t* volume) {
    uint32_t value = 0;
    size_t digits = 0;
    for (const char* p = text; *p != '\0'; p++, digits++) {
        if (*p < '0' || *p > '9' || digits >= 3) return false;
        value = value * 10 + (uint32_t)(*p - '0');
    }
    if (digits == 0 || value > kVolumeMax) return false;
    *volume = value;
    return true;
}
