#include "board_control/json_members.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>

namespace {

void skip_blank(std::string_view text, size_t* pos) {
    while (*pos < text.size() && isspace((unsigned char)text[*pos])) (*pos)++;
}

// A string starting at `pos` (at the quote); raw text includes the quotes.
bool scan_string(std::string_view text, size_t* pos) {
    if (*pos >= text.size() || text[*pos] != '"') return false;
    for (size_t i = *pos + 1; i < text.size(); i++) {
        if (text[i] == '\\') {
            i++;
            continue;
        }
        if (text[i] == '"') {
            *pos = i + 1;
            return true;
        }
        if ((unsigned char)text[i] < 0x20) return false;
    }
    return false;
}

// Any value; nested objects and arrays are matched by their brackets.
bool scan_value(std::string_view text, size_t* pos) {
    if (*pos >= text.size()) return false;
    const char c = text[*pos];
    if (c == '"') return scan_string(text, pos);
    if (c == '{' || c == '[') {
        int depth = 0;
        while (*pos < text.size()) {
            const char d = text[*pos];
            if (d == '"') {
                if (!scan_string(text, pos)) return false;
                continue;
            }
            if (d == '{' || d == '[') depth++;
            if (d == '}' || d == ']') depth--;
            (*pos)++;
            if (depth == 0) return true;
        }
        return false;
    }
    const size_t start = *pos;
    while (*pos < text.size() && (isalnum((unsigned char)text[*pos]) || text[*pos] == '-' ||
                                  text[*pos] == '+' || text[*pos] == '.')) {
        (*pos)++;
    }
    return *pos > start;
}

bool unquote(const std::string& raw, std::string* out) {
    if (raw.size() < 2 || raw.front() != '"') return false;
    out->clear();
    for (size_t i = 1; i + 1 < raw.size(); i++) {
        char c = raw[i];
        if (c == '\\') {
            c = raw[++i];
            switch (c) {
                case 'n':
                    c = '\n';
                    break;
                case 't':
                    c = '\t';
                    break;
                case 'r':
                    c = '\r';
                    break;
                case 'u':
                    return false;  // not needed by any route
                default:
                    break;
            }
        }
        out->push_back(c);
    }
    return true;
}

const std::string* find(const JsonMembers& members, const std::string& key) {
    for (const auto& [name, value] : members) {
        if (name == key) return &value;
    }
    return nullptr;
}

}  // namespace

bool json_parse_members(std::string_view text, JsonMembers* members) {
    members->clear();
    size_t pos = 0;
    skip_blank(text, &pos);
    if (pos == text.size()) return true;
    if (text[pos] != '{') return false;
    pos++;
    skip_blank(text, &pos);
    if (pos < text.size() && text[pos] == '}') {
        pos++;
    } else {
        for (;;) {
            skip_blank(text, &pos);
            const size_t key_start = pos;
            if (!scan_string(text, &pos)) return false;
            std::string key;
            if (!unquote(std::string(text.substr(key_start, pos - key_start)), &key)) return false;
            skip_blank(text, &pos);
            if (pos >= text.size() || text[pos] != ':') return false;
            pos++;
            skip_blank(text, &pos);
            const size_t value_start = pos;
            if (!scan_value(text, &pos)) return false;
            members->emplace_back(key, std::string(text.substr(value_start, pos - value_start)));
            skip_blank(text, &pos);
            if (pos < text.size() && text[pos] == ',') {
                pos++;
                continue;
            }
            if (pos < text.size() && text[pos] == '}') {
                pos++;
                break;
            }
            return false;
        }
    }
    skip_blank(text, &pos);
    return pos == text.size();
}

std::string json_write_members(const JsonMembers& members) {
    std::string text = "{";
    for (size_t i = 0; i < members.size(); i++) {
        if (i > 0) text += ", ";
        text += json_quote(members[i].first) + ": " + members[i].second;
    }
    return text + "}";
}

bool json_get_string(const JsonMembers& members, const std::string& key, std::string* out) {
    const std::string* raw = find(members, key);
    return raw && unquote(*raw, out);
}

bool json_get_int(const JsonMembers& members, const std::string& key, long* out) {
    const std::string* raw = find(members, key);
    if (!raw || raw->empty()) return false;
    char* end = nullptr;
    const long value = strtol(raw->c_str(), &end, 10);
    if (*end != '\0') return false;
    *out = value;
    return true;
}

bool json_get_bool(const JsonMembers& members, const std::string& key, bool* out) {
    const std::string* raw = find(members, key);
    if (!raw || (*raw != "true" && *raw != "false")) return false;
    *out = *raw == "true";
    return true;
}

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
    std::string out = "\"";
    for (const char c : text) {
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            default:
                if ((unsigned char)c < 0x20) {
                    char escaped[8];
                    snprintf(escaped, sizeof(escaped), "\\u%04x", c);
                    out += escaped;
                } else {
                    out += c;
                }
        }
    }
    return out + "\"";
}
