/*
 * Turns the JSON body of a draw request into canvas elements. The root needs an "app_id" string
 * and an "elements" array of one to HTTP_API_DRAW_ELEMENTS_MAX objects, each checked into a newly
 * pushed element. The shared members (id, timing, position, alignment, display) are read first,
 * then "type" picks the text, image or countdown reader. Most optional members are skipped when
 * absent, while a value out of range or not in its table refuses the whole request. Strings the
 * elements keep are duplicated, since the parsed tree is deleted before returning.
 */
#include "applications/services/web_server/http_api/http_api_display_parse.h"

#include <cjson/cJSON.h>

#include <cmath>
#include <cstring>

#include "applications/main/canvas/canvas_place.h"
#include "applications/services/web_server/http_api/http_api_audio.h"
#include "mirt/core/base.h"
#include "mirt/core/memmgr.h"

namespace {

// Anything below this counts as zero (or negative) for "width" and "scroll_rate".
constexpr double kEpsilon = 2.220446049250313e-16;
constexpr size_t kDigitsMax = 18;  // any 18-digit number fits a signed 64-bit value
// This is 2^31: only values strictly between -2^31 and 2^31 reach the int32_t conversion, where
// that conversion is defined.
constexpr double kCoordinateLimit = 2147483648.0;
// A leading character followed by eight hex digits.
constexpr size_t kColorLength = 9;

typedef struct {
    const char* name;
    uint8_t value;
} NameValue;

const NameValue ALIGN_NAMES[] = {
    {"top_left", AlignTopLeft},     {"top_mid", AlignTopMid},
    {"top_right", AlignTopRight},   {"bottom_left", AlignBottomLeft},
    {"bottom_mid", AlignBottomMid}, {"bottom_right", AlignBottomRight},
    {"mid_left", AlignLeftMid},     {"mid_right", AlignRightMid},
    {"center", AlignCenter},
};
// Read with lookup, so a result of 0 means an unknown font, and parse_text refuses it.
const NameValue FONT_NAMES[] = {
    {"small", GuiFontBf4x5},
    {"medium_condensed", GuiFontBf5x7CondensedNumerals},
    {"medium", GuiFontBf5x7},
    {"big", GuiFontBf7x10},
};
const NameValue DIRECTION_NAMES[] = {
    {"time_left", CountdownDirectionTimeLeft},
    {"time_since", CountdownDirectionTimeSince},
};
const NameValue SHOW_HOURS_NAMES[] = {
    {"always", CountdownShowHourAlways},
    {"when_non_zero", CountdownShowHourWhenNonZero},
};

// The value of `name` in `table`; 0 when it is not there.
template <size_t N>
uint8_t lookup(const NameValue (&table)[N], const char* name) {
    for (const NameValue& row : table) {
        if (strcmp(row.name, name) == 0) return row.value;
    }
    return 0;
}

const cJSON* member(const cJSON* object, const char* key) {
    return cJSON_GetObjectItemCaseSensitive(object, key);
}

// A string member of at most `max` bytes; null when absent, not a string, or too long.
const char* string_member(const cJSON* object, const char* key, size_t max) {
    const cJSON* item = member(object, key);
    if (!cJSON_IsString(item) || item->valuestring == nullptr) return nullptr;
    return strlen(item->valuestring) <= max ? item->valuestring : nullptr;
}

// A string of 1 to 18 decimal digits.
bool parse_digits(const char* text, int64_t* value) {
    // A sign, a space or an empty string fails, e.g. "-5"; longer strings are refused before the
    // loop, so it cannot overflow.
    const size_t length = strlen(text);
    if (length == 0 || length > kDigitsMax) return false;
    int64_t result = 0;
    for (size_t i = 0; i < length; i++) {
        if (text[i] < '0' || text[i] > '9') return false;
        result = result * 10 + (text[i] - '0');
    }
    *value = result;
    return true;
}

bool parse_timeout(const cJSON* object, CanvasElement* element) {
    const cJSON* item = member(object, "timeout");
    // A missing or non-number timeout is ignored rather than refused.
    if (!cJSON_IsNumber(item)) return true;
    const double value = item->valuedouble;
    // NaN and values above the maximum fail; negatives, -infinity included, become 0, and
    // fractions are cut, so 2.9 gives 2.
    if (std::isnan(value) || value > (double)CANVAS_TIMEOUT_MAX_S) return false;
    element->timeout = value < 0 ? 0 : (uint32_t)value;
    return true;
}

bool parse_display_until(const cJSON* object, int64_t now_utc, CanvasElement* element) {
    const cJSON* item = member(object, "display_until");
    if (!cJSON_IsString(item)) return true;  // absent, or a JSON number: no limit
    int64_t value;
    if (!parse_digits(item->valuestring, &value)) return false;
    // "0" is stored and, like an absent value, does not count as set in parse_element. Past times
    // pass; only a time more than CANVAS_TIMEOUT_MAX_S seconds after now_utc is refused.
    if (value >= 1 && value - now_utc > (int64_t)CANVAS_TIMEOUT_MAX_S) return false;
    element->display_until = value;
    return true;
}

// Whole pixels, kept to 16 bits; values no 32-bit integer holds are refused.
bool parse_coordinate(const cJSON* object, const char* key, int16_t* out) {
    const cJSON* item = member(object, key);
    if (!cJSON_IsNumber(item)) return true;
    const double value = item->valuedouble;
    // Written as a negated range test so that NaN fails too.
    if (!(value > -kCoordinateLimit && value < kCoordinateLimit)) return false;
    *out = (int16_t)(uint16_t)(uint32_t)(int32_t)value;
    return true;
}

bool parse_named(const cJSON* object, const char* key, const NameValue* table, size_t count,
                 uint8_t* out) {
    const cJSON* item = member(object, key);
    // A non-string is ignored and keeps the caller's default; a string missing from the table
    // refuses, unlike lookup, which returns 0.
    if (!cJSON_IsString(item)) return true;
    for (size_t i = 0; i < count; i++) {
        if (strcmp(table[i].name, item->valuestring) == 0) {
            *out = table[i].value;
            return true;
        }
    }
    return false;
}

bool parse_display(const cJSON* object, CanvasElement* element) {
    const cJSON* item = member(object, "display");
    if (!cJSON_IsString(item)) return true;
    if (strcmp(item->valuestring, "front") == 0) {
        element->display = GuiDisplayIdFront;
    } else if (strcmp(item->valuestring, "back") == 0) {
        element->display = GuiDisplayIdBack;
    } else {
        return false;
    }
    return true;
}

bool parse_color_member(const cJSON* object, Color* color) {
    *color = Color{255, 255, 255, 255};
    const cJSON* item = member(object, "color");
    if (item == nullptr) return true;
    return cJSON_IsString(item) && http_api_display_parse_color(item->valuestring, color);
}

// A number member above `min` and at most `max`, fraction dropped; absent gives 0.
bool parse_bounded(const cJSON* object, const char* key, double min, uint32_t max, uint32_t* out) {
    const cJSON* item = member(object, key);
    if (item == nullptr) return true;
    // Unlike timeout, a present non-number refuses.
    if (!cJSON_IsNumber(item)) return false;
    const double value = item->valuedouble;
    // NaN fails the negated test. With kEpsilon as min, a width of 0 is refused, while
    // scroll_rate's -kEpsilon lets 0 through; a tiny negative such as -1e-17 passes and is stored
    // as 0.
    if (!(value >= min) || value > (double)max) return false;
    *out = value < 0 ? 0 : (uint32_t)value;
    return true;
}

bool parse_text(const cJSON* object, CanvasElement* element) {
    const char* text = string_member(object, "text", HTTP_API_DRAW_TEXT_MAX);
    const cJSON* font = member(object, "font");
    // Text and font are required; color, width and scroll_rate are optional.
    if (text == nullptr || !cJSON_IsString(font)) return false;
    const uint8_t font_value = lookup(FONT_NAMES, font->valuestring);
    if (font_value == 0) return false;
    element->text.font = (GuiFont)font_value;
    if (!parse_color_member(object, &element->text.color)) return false;
    if (!parse_bounded(object, "width", kEpsilon, HTTP_API_DRAW_WIDTH_MAX, &element->text.width) ||
        !parse_bounded(object, "scroll_rate", -kEpsilon, HTTP_API_DRAW_SCROLL_RATE_MAX,
                       &element->text.scroll_rate_cpm)) {
        return false;
    }
    element->text.text_str = mirt_strdup(text);
    return true;
}

// Folder and name safe as single path components.
bool component_ok(const char* text, size_t length) {
    // Works on a length rather than a terminator, so it can check a slice of a longer string;
    // slashes are not looked for, since the caller cuts at them.
    if (length == 0) return false;
    if (length == 2 && text[0] == '.' && text[1] == '.') return false;
    if (length == 1 && text[0] == '.') return false;
    for (size_t i = 0; i < length; i++) {
        if (text[i] == '\\') return false;
    }
    return true;
}

bool parse_image(const cJSON* object, const char* app_id, CanvasElement* element) {
    const cJSON* path_item = member(object, "path");
    const cJSON* builtin_item = member(object, "builtin_image");
    // Exactly one of "path" and "builtin_image" must be present; both or neither refuses.
    if ((path_item != nullptr) == (builtin_item != nullptr)) return false;
    MirtString* file = mirt_string_alloc();
    bool ok = false;
    if (path_item != nullptr) {
        const char* path = string_member(object, "path", HTTP_API_DRAW_PATH_MAX);
        // An uploaded image resolves like a sound, e.g. app "a1" with "img/x.bin" gives
        // "/ext/assets/a1/img/x.bin".
        ok = path != nullptr && http_api_audio_file_path(app_id, path, file);
    } else {
        const char* builtin = string_member(object, "builtin_image", HTTP_API_DRAW_PATH_MAX);
        const char* first = builtin != nullptr ? strchr(builtin, '/') : nullptr;
        if (first != nullptr) {
            // Only the part before the first slash and the part after the last are used.
            // "icons/star" and "icons/x/star" both give "/ext/apps_assets/icons/images/star.bin",
            // and a value with no slash is refused.
            const char* name = strrchr(builtin, '/') + 1;
            const size_t folder_length = (size_t)(first - builtin);
            ok = component_ok(builtin, folder_length) && component_ok(name, strlen(name));
            if (ok) {
                mirt_string_printf(file, "/ext/apps_assets/%.*s/images/%s.bin", (int)folder_length,
                                   builtin, name);
            }
        }
    }
    // On failure the string is freed here; on success the element owns it.
    if (!ok) {
        mirt_string_free(file);
        return false;
    }
    element->image.file_path = file;
    return true;
}

bool parse_countdown(const cJSON* object, CanvasElement* element) {
    const cJSON* timestamp = member(object, "timestamp");
    const cJSON* direction = member(object, "direction");
    const cJSON* hours = member(object, "show_hours");
    // All three members must be strings, while color is optional.
    if (!cJSON_IsString(timestamp) || !cJSON_IsString(direction) || !cJSON_IsString(hours)) {
        return false;
    }
    if (!parse_digits(timestamp->valuestring, &element->countdown.timestamp)) return false;
    // Unknown names mean the first entry.
    element->countdown.direction =
        (CountdownDirection)lookup(DIRECTION_NAMES, direction->valuestring);
    element->countdown.hours = (CountdownShowHour)lookup(SHOW_HOURS_NAMES, hours->valuestring);
    return parse_color_member(object, &element->countdown.color);
}

bool parse_element(const cJSON* object, const char* app_id, int64_t now_utc,
                   CanvasElement* element) {
    element->display = GuiDisplayIdFront;
    if (!cJSON_IsObject(object)) return false;
    const char* id = string_member(object, "id", HTTP_API_DRAW_ID_MAX);
    if (id == nullptr) return false;
    // Copied before any later check, so a refused element already owns its id.
    element->id = mirt_strdup(id);
    if (!parse_timeout(object, element) || !parse_display_until(object, now_utc, element)) {
        return false;
    }
    // "timeout" and a "display_until" of 1 or more may not both be set: timeout 10 with "5000" is
    // refused, while "0" with a timeout passes.
    if (element->timeout != 0 && element->display_until >= 1) return false;
    // Stays AlignDefault when "align" is absent or not a string.
    uint8_t align = AlignDefault;
    if (!parse_coordinate(object, "x", &element->x) ||
        !parse_coordinate(object, "y", &element->y) ||
        !parse_named(object, "align", ALIGN_NAMES, MIRT_ARRAY_SIZE(ALIGN_NAMES), &align) ||
        !parse_display(object, element)) {
        return false;
    }
    element->align = (Align)align;
    const cJSON* type = member(object, "type");
    if (!cJSON_IsString(type)) return false;
    // The type is set only with its owned members, so that clearing frees the right ones.
    if (strcmp(type->valuestring, "text") == 0) {
        element->type = CanvasElementTypeText;
        return parse_text(object, element);
    }
    if (strcmp(type->valuestring, "image") == 0) {
        element->type = CanvasElementTypeImage;
        return parse_image(object, app_id, element);
    }
    if (strcmp(type->valuestring, "countdown") == 0) {
        element->type = CanvasElementTypeCountdown;
        return parse_countdown(object, element);
    }
    return false;
}

}  // namespace

bool http_api_display_parse_color(const char* text, Color* color) {
    // Example: "#FF000080" gives 0xFF000080 for color_hexa_to_rgb; a wrong length, or any non-hex
    // character after the first, refuses.
    if (strlen(text) != kColorLength) return false;
    uint32_t value = 0;
    for (size_t i = 1; i < kColorLength; i++) {
        const char c = text[i];
        uint32_t digit;
        if (c >= '0' && c <= '9') {
            digit = (uint32_t)(c - '0');
        } else if (c >= 'a' && c <= 'f') {
            digit = (uint32_t)(c - 'a' + 10);
        } else if (c >= 'A' && c <= 'F') {
            digit = (uint32_t)(c - 'A' + 10);
        } else {
            return false;
        }
        value = value << 4 | digit;
    }
    *color = color_hexa_to_rgb(value);
    return true;
}

bool http_api_display_parse_draw(const char* body, size_t length, int64_t now_utc,
                                 MirtString* app_id, CanvasElementsArray* elements) {
    // cJSON_ParseWithLength reads at most length bytes, so the body need not be terminated.
    cJSON* root = cJSON_ParseWithLength(body, length);
    bool ok = cJSON_IsObject(root);
    const char* id = ok ? string_member(root, "app_id", HTTP_API_DRAW_APP_ID_MAX) : nullptr;
    const cJSON* list = ok ? member(root, "elements") : nullptr;
    // A missing or non-array "elements" counts as zero and is refused, like an empty or over-long
    // array.
    const int count = cJSON_IsArray(list) ? cJSON_GetArraySize(list) : 0;
    ok = id != nullptr && count > 0 && (size_t)count <= HTTP_API_DRAW_ELEMENTS_MAX;
    if (ok) {
        // Copied out before the elements are read, so the app id is set even when an element is
        // then refused.
        mirt_string_set_str(app_id, id);
        const cJSON* item = nullptr;
        cJSON_ArrayForEach(item, list) {
            // Each element is pushed before it is parsed, so on a refusal the array already holds
            // the partial element for the caller to clear; the loop stops at the first refusal.
            if (!parse_element(item, id, now_utc, canvas_elements_push_back(elements))) {
                ok = false;
                break;
            }
        }
    }
    // Runs on every path; nothing the elements keep points into the tree.
    cJSON_Delete(root);
    return ok;
}
