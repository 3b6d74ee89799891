// Just enough JSON for board control: the top-level members of an object as value texts
// (nested values kept whole, written compactly), typed readers for them, and quoting for replies.
// Parsing and quoting go through cJSON.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

using JsonMembers = std::vector<std::pair<std::string, std::string>>;

// False when `text` is not one JSON object (an empty or all-blank text is an empty object).
bool json_parse_members(std::string_view text, JsonMembers* members);
std::string json_write_members(const JsonMembers& members);

// Typed access; false when the member is absent or of another type.
bool json_get_string(const JsonMembers& members, const std::string& key, std::string* out);
// Whole numbers only (1.0 is one, 1.5 is not).
bool json_get_int(const JsonMembers& members, const std::string& key, long* out);
bool json_get_double(const JsonMembers& members, const std::string& key, double* out);
bool json_get_bool(const JsonMembers& members, const std::string& key, bool* out);
void json_set_raw(JsonMembers* members, const std::string& key, const std::string& raw_value);

std::string json_quote(std::string_view text);
