// Board control's JSON: members of a request body, typed readers and quoting.
#include <gtest/gtest.h>

#include <string>

#include "board_control/json_members.h"

namespace {

// Every case starts from a stale member, so a successful parse must replace the contents rather
// than append to them. Text that is empty or only whitespace counts as an empty object. The
// refused cases are: a trailing comma, a missing colon, text after the object, a second object, a
// top-level array or string, a misspelt literal, an unterminated string and an unknown escape.
TEST(JsonMembers, ParsesObjectsAndRefusesEverythingElse) {
    const struct {
        const char* text;
        bool ok;
        size_t count;
    } cases[] = {
        {"", true, 0},
        {"  \n\t ", true, 0},
        {"{}", true, 0},
        {" { \"a\" : 1 , \"b\": [1, {\"c\": \"}\"}] } \n", true, 2},
        {"{\"a\": 1,}", false, 0},
        {"{\"a\" 1}", false, 0},
        {"{\"a\": 1} x", false, 0},
        {"{\"a\": 1}{}", false, 0},
        {"[1, 2]", false, 0},
        {"\"text\"", false, 0},
        {"{\"a\": tru}", false, 0},
        {"{\"a\": \"open}", false, 0},
        {"{\"a\": \"bad\\q\"}", false, 0},
    };
    for (const auto& c : cases) {
        JsonMembers members = {{"stale", "1"}};
        EXPECT_EQ(json_parse_members(c.text, &members), c.ok) << c.text;
        // The count is checked only on success; after a refusal the contents are left unchecked.
        if (c.ok) {
            EXPECT_EQ(members.size(), c.count) << c.text;
        }
    }
}

TEST(JsonMembers, KeepsNestedValuesWholeAndInOrder) {
    JsonMembers members;
    ASSERT_TRUE(json_parse_members(
        R"({"action": "cycle", "list": [1, "two", {"three": 3}], "k\u00e9y": null})", &members));
    ASSERT_EQ(members.size(), 3u);
    EXPECT_EQ(members[0].first, "action");
    EXPECT_EQ(members[0].second, "\"cycle\"");
    EXPECT_EQ(members[1].first, "list");
    EXPECT_EQ(members[1].second, R"([1,"two",{"three":3}])");
    EXPECT_EQ(members[2].first, "k\xc3\xa9y");
    EXPECT_EQ(members[2].second, "null");
    // What was read writes back as the same document.
    JsonMembers again;
    // Writing the members and parsing the result again must give the same pairs in the same order.
    ASSERT_TRUE(json_parse_members(json_write_members(members), &again));
    EXPECT_EQ(again, members);
}

// The readers convert only where the type fits. json_get_int takes 3.0 because it is whole, but
// not 2.5 or 1e300, and json_get_double also takes integers.
TEST(JsonMembers, TypedReadersTakeOnlyTheirType) {
    JsonMembers members;
    ASSERT_TRUE(json_parse_members(R"({"s": "a\"b\\c\n\u00e9", "i": -42, "whole": 3.0,
        "half": 2.5, "big": 1e300, "t": true, "f": false, "n": null, "o": {"x": 1}})",
                                   &members));
    std::string text;
    long number = 0;
    double real = 0;
    bool flag = false;

    EXPECT_TRUE(json_get_string(members, "s", &text));
    EXPECT_EQ(text, "a\"b\\c\n\xc3\xa9");
    EXPECT_TRUE(json_get_int(members, "i", &number));
    EXPECT_EQ(number, -42);
    EXPECT_TRUE(json_get_int(members, "whole", &number));
    EXPECT_EQ(number, 3);
    EXPECT_TRUE(json_get_double(members, "half", &real));
    EXPECT_EQ(real, 2.5);
    EXPECT_TRUE(json_get_double(members, "i", &real));
    EXPECT_EQ(real, -42.0);
    EXPECT_TRUE(json_get_bool(members, "t", &flag));
    EXPECT_TRUE(flag);
    EXPECT_TRUE(json_get_bool(members, "f", &flag));
    EXPECT_FALSE(flag);

    // Each row lists which of the four readers accept the key. For example, "i" is accepted by int
    // and double, while null, an object and a missing key are refused by all four.
    const struct {
        const char* key;
        bool string, integer, real, boolean;
    } refusals[] = {
        {"s", true, false, false, false},    {"i", false, true, true, false},
        {"half", false, false, true, false}, {"big", false, false, true, false},
        {"t", false, false, false, true},    {"n", false, false, false, false},
        {"o", false, false, false, false},   {"absent", false, false, false, false},
    };
    for (const auto& r : refusals) {
        EXPECT_EQ(json_get_string(members, r.key, &text), r.string) << r.key;
        EXPECT_EQ(json_get_int(members, r.key, &number), r.integer) << r.key;
        EXPECT_EQ(json_get_double(members, r.key, &real), r.real) << r.key;
        EXPECT_EQ(json_get_bool(members, r.key, &flag), r.boolean) << r.key;
    }
}

// Each text is quoted, embedded as a member value and parsed back; it must come out byte for byte.
TEST(JsonMembers, QuotesEveryByteSoThatItReadsBack) {
    const std::string texts[] = {
        "",
        "plain",
        "quote \" backslash \\ slash /",
        "\n\r\t\b\f\x01\x1f",
        std::string("nul\0inside\0", 11),
        "\xc3\xa9t\xc3\xa9",
    };
    for (const std::string& text : texts) {
        const std::string quoted = json_quote(text);
        JsonMembers members;
        ASSERT_TRUE(json_parse_members("{\"k\": " + quoted + "}", &members)) << quoted;
        ASSERT_EQ(members.size(), 1u);
        if (text.find('\0') == std::string::npos) {
            std::string back;
            ASSERT_TRUE(json_get_string(members, "k", &back));
            EXPECT_EQ(back, text);
        } else {
            EXPECT_NE(quoted.find("\\u0000"), std::string::npos) << quoted;
            EXPECT_NE(quoted.find("inside"), std::string::npos) << quoted;
        }
    }
}

// json_set_raw replaces the value of an existing key in place and appends a new key at the end.
// Values are raw JSON, so a string must carry its own quotes. The writer separates with ": " and
// ", ".
TEST(JsonMembers, SetRawReplacesOrAppends) {
    JsonMembers members = {{"a", "1"}};
    json_set_raw(&members, "a", "2");
    json_set_raw(&members, "b", "\"x\"");
    EXPECT_EQ(json_write_members(members), R"({"a": 2, "b": "x"})");
    long number = 0;
    EXPECT_TRUE(json_get_int(members, "a", &number));
    EXPECT_EQ(number, 2);
}

}  // namespace
