// Board control's JSON, read and written through cJSON on the board's side of the allocator.
#include "board_control/json_members.h"

#include <cjson/cJSON.h>

#include <cctype>
#include <climits>
#include <cmath>

#include "board/board_json.h"

namespace {

// An empty text counts as blank, which lets an empty request body parse as an empty object.
bool blank(std::string_view text) {
    for (const char c : text) {
        if (!isspace((unsigned char)c)) return false;
    }
    return true;
}

// Parses one whole JSON value; null when `text` holds anything else. Free with cJSON_Delete
// inside the caller's scope.
cJSON* parse_value(std::string_view text) {
    const char* end = nullptr;
    // With the last argument false, cJSON may stop before the end and report where; anything but
    // whitespace after that point rejects the text, so "1 2" gives null.
    cJSON* value = cJSON_ParseWithLengthOpts(text.data(), text.size(), &end, false);
    if (value && !blank(text.substr((size_t)(end - text.data())))) {
        cJSON_Delete(value);
        return nullptr;
    }
    return value;
}

std::string print(const cJSON* value) {
    char* text = cJSON_PrintUnformatted(value);
    // Printing can fail, and this turns that failure into the text null.
    std::string out = text ? text : "null";
    cJSON_free(text);
    return out;
}

// Returns the first member with the key. Duplicate keys are kept by json_parse_members, so the
// typed readers see only the first one.
const std::string* find(const JsonMembers& members, const std::string& key) {
    for (const auto& [name, value] : members) {
        if (name == key) return &value;
    }
    return nullptr;
}

// Runs `read` on the parsed value of member `key`; false when it is absent or unreadable.
template <typename Read>
bool read_member(const JsonMembers& members, const std::string& key, Read read) {
    const std::string* raw = find(members, key);
    if (!raw) return false;
    BoardJsonScope scope;
    cJSON* value = parse_value(*raw);
    // The value is parsed again from its stored text on every read; a text that does not parse
    // counts as unreadable, like an absent member.
    const bool ok = value && read(value);
    cJSON_Delete(value);
    return ok;
}

}  // namespace

bool json_parse_members(std::string_view text, JsonMembers* members) {
    members->clear();
    // Blank input succeeds with no members, so requests without a body read every member as
    // absent.
    if (blank(text)) return true;
    BoardJsonScope scope;
    cJSON* root = parse_value(text);
    const bool object = cJSON_IsObject(root);
    if (object) {
        for (const cJSON* member = root->child; member; member = member->next) {
            // Each value is stored as its compact JSON text, so strings keep their quotes and
            // nested objects stay whole until a reader parses them.
            members->emplace_back(member->string, print(member));
        }
    }
    cJSON_Delete(root);
    return object;
}

std::string json_write_members(const JsonMembers& members) {
    std::string text = "{";
    for (size_t i = 0; i < members.size(); i++) {
        if (i > 0) text += ", ";
        // Values are inserted as raw text, so each one must already be valid JSON.
        text += json_quote(members[i].first) + ": " + members[i].second;
    }
    return text + "}";
}

bool json_get_string(const JsonMembers& members, const std::string& key, std::string* out) {
    return read_member(members, key, [out](const cJSON* value) {
        if (!cJSON_IsString(value)) return false;
        *out = value->valuestring;
        return true;
    });
}

bool json_get_int(const JsonMembers& members, const std::string& key, long* out) {
    return read_member(members, key, [out](const cJSON* value) {
        if (!cJSON_IsNumber(value)) return false;
        const double number = value->valuedouble;
        // Whole numbers only, and only those a long holds exactly.
        if (number != std::floor(number) || number < (double)LONG_MIN ||
            number >= -(double)LONG_MIN) {
            return false;
        }
        *out = (long)number;
        return true;
    });
}

bool json_get_double(const JsonMembers& members, const std::string& key, double* out) {
    return read_member(members, key, [out](const cJSON* value) {
        if (!cJSON_IsNumber(value)) return false;
        *out = value->valuedouble;
        return true;
    });
}

bool json_get_bool(const JsonMembers& members, const std::string& key, bool* out) {
    return read_member(members, key, [out](const cJSON* value) {
        if (!cJSON_IsBool(value)) return false;
        *out = cJSON_IsTrue(value);
        return true;
    });
}

// Replaces the first member with the key, or appends one; the value is raw JSON text.
void json_set_raw(JsonMembers* members, const std::string& key, const std::string& raw_value) {
    for (auto& [name, value] : *members) {
        if (name == key) {
            value = raw_value;
            return;
        }
    }
    members->emplace_back(key, raw_value);
}

std::string json_quote(std::string_view text) {
    // cJSON's strings end at a NUL byte; a text that holds one is quoted piece by piece.
    BoardJsonScope scope;
    std::string out = "\"";
    for (size_t start = 0;;) {
        const size_t nul = text.find('\0', start);
        const std::string piece(
            text.substr(start, nul == std::string_view::npos ? nul : nul - start));
        cJSON* string = cJSON_CreateString(piece.c_str());
        const std::string quoted = print(string);
        cJSON_Delete(string);
        out += quoted.substr(1, quoted.size() - 2);
        if (nul == std::string_view::npos) break;
        out += "\\u0000";
        start = nul + 1;
    }
    return out + "\"";
}
