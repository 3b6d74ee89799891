// The draw request parser, the brightness values and the name body, without the server: what
// each accepted element becomes, and which requests are refused.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "applications/services/web_server/http_api/http_api_display.h"
#include "applications/services/web_server/http_api/http_api_display_parse.h"
#include "applications/services/web_server/http_api/http_api_name.h"

namespace {

// Passed to the parser as the current time; the refused display_until "1804294968" below is this
// value plus 4294968, the same amount that is refused as a timeout.
constexpr int64_t kNow = 1'800'000'000;

// Runs the parser once in the constructor and keeps its verdict in ok; the destructor clears the
// elements and frees app_id whether parsing succeeded or not, so refused bodies go through the
// same cleanup.
struct Parsed {
    // Allocated per instance; the parser writes the body's app_id into it.
    MirtString* app_id = mirt_string_alloc();
    CanvasElementsArray elements{};
    bool ok = false;
    explicit Parsed(const std::string& body) {
        ok = http_api_display_parse_draw(body.data(), body.size(), kNow, app_id, &elements);
    }
    ~Parsed() {
        canvas_elements_clear(&elements);
        mirt_string_free(app_id);
    }
    // Reads the i-th parsed element straight from the array; tests check ok, and mostly size,
    // before calling it.
    const CanvasElement& at(size_t i) const { return elements.items[i]; }
};

// Wraps a single element in a body whose app_id is "app", which is why relative image paths below
// resolve under /ext/assets/app.
std::string one(const std::string& element) {
    return R"({"app_id":"app","elements":[)" + element + "]}";
}

TEST(HttpApiDisplayParse, TextElementFields) {
    // x is 65537, 0x10001, so keeping 16 bits leaves 1; width 10.9 and scroll_rate 120.5 are
    // truncated to 10 and 120, not rounded; "big" selects GuiFontBf7x10.
    Parsed p(one(R"({"id":"t","type":"text","text":"hi","font":"big","color":"#ff0000ff",
        "x":65537,"y":-3,"align":"center","display":"back","width":10.9,"scroll_rate":120.5,
        "timeout":-4})"));
    ASSERT_TRUE(p.ok);
    EXPECT_STREQ(mirt_string_get_cstr(p.app_id), "app");
    ASSERT_EQ(p.elements.size, 1u);
    const CanvasElement& e = p.at(0);
    EXPECT_STREQ(e.id, "t");
    EXPECT_EQ(e.type, CanvasElementTypeText);
    EXPECT_STREQ(e.text.text_str, "hi");
    EXPECT_EQ(e.text.font, GuiFontBf7x10);
    EXPECT_EQ(e.text.color, (Color{0, 0, 255, 255}));
    EXPECT_EQ(e.x, 1);  // kept to 16 bits
    EXPECT_EQ(e.y, -3);
    EXPECT_EQ(e.align, AlignCenter);
    EXPECT_EQ(e.display, GuiDisplayIdBack);
    EXPECT_EQ(e.text.width, 10u);
    EXPECT_EQ(e.text.scroll_rate_cpm, 120u);
    EXPECT_EQ(e.timeout, 0u);  // negative counts as 0
}

TEST(HttpApiDisplayParse, Defaults) {
    // Only the fields a text element needs are given; display_until is a number here, while the
    // accepted form is a string, as the countdown test shows.
    Parsed p(one(R"({"id":"t","type":"text","text":"","font":"small","display_until":5})"));
    ASSERT_TRUE(p.ok);
    const CanvasElement& e = p.at(0);
    EXPECT_EQ(e.display_until, 0);  // a JSON number counts as absent
    EXPECT_EQ(e.display, GuiDisplayIdFront);
    EXPECT_EQ(e.align, AlignDefault);
    EXPECT_EQ(e.text.color, (Color{255, 255, 255, 255}));
    EXPECT_EQ(e.text.width, 0u);
    EXPECT_EQ(e.text.scroll_rate_cpm, 0u);
}

TEST(HttpApiDisplayParse, ImagePaths) {
    struct Case {
        const char* element;
        const char* path;
    };
    // builtin_image "a/b" maps to /ext/apps_assets/a/images/b.bin, and with more segments only the
    // first and last are used; path is placed under /ext/assets/<app_id>/.
    const Case cases[] = {
        {R"({"id":"i","type":"image","builtin_image":"vesk/logo"})",
         "/ext/apps_assets/vesk/images/logo.bin"},
        {R"({"id":"i","type":"image","builtin_image":"one/two/three"})",
         "/ext/apps_assets/one/images/three.bin"},
        {R"({"id":"i","type":"image","path":"pics/a.png"})", "/ext/assets/app/pics/a.png"},
    };
    for (const Case& c : cases) {
        Parsed p(one(c.element));
        ASSERT_TRUE(p.ok) << c.element;
        EXPECT_EQ(p.at(0).type, CanvasElementTypeImage);
        EXPECT_STREQ(mirt_string_get_cstr(p.at(0).image.file_path), c.path);
    }
}

TEST(HttpApiDisplayParse, CountdownAndTimes) {
    // Timestamps and display_until are JSON strings; the first element's unknown direction falls
    // back, and its display_until "0" is accepted next to a timeout.
    Parsed p(R"({"app_id":"a","elements":[
        {"id":"c","type":"countdown","timestamp":"1700000000","direction":"sideways",
         "show_hours":"when_non_zero","timeout":5,"display_until":"0"},
        {"id":"d","type":"countdown","timestamp":"0","direction":"time_since",
         "show_hours":"always","display_until":"1800000100"}]})");
    ASSERT_TRUE(p.ok);
    ASSERT_EQ(p.elements.size, 2u);
    EXPECT_EQ(p.at(0).countdown.timestamp, 1700000000);
    EXPECT_EQ(p.at(0).countdown.direction, CountdownDirectionTimeLeft);  // unknown: the first
    EXPECT_EQ(p.at(0).countdown.hours, CountdownShowHourWhenNonZero);
    EXPECT_EQ(p.at(0).timeout, 5u);
    EXPECT_EQ(p.at(1).countdown.direction, CountdownDirectionTimeSince);
    // 1800000100 is kNow plus 100.
    EXPECT_EQ(p.at(1).display_until, 1800000100);
}

TEST(HttpApiDisplayParse, Refusals) {
    // Each element alone makes the whole body refused: timeout with display_until, a timeout or
    // display_until too large, seven hex digits, a width of 1e-300, a negative scroll_rate, a y of
    // 1e40, an unknown or missing font, a builtin_image without a folder, with a leading slash or
    // "..", both path and builtin_image, an absolute path, a negative timestamp, a countdown
    // without direction, a missing id, and an element that is not an object.
    const char* elements[] = {
        R"({"id":"t","type":"text","text":"hi","font":"small","timeout":5,"display_until":"1"})",
        R"({"id":"t","type":"text","text":"hi","font":"small","timeout":4294968})",
        R"({"id":"t","type":"text","text":"hi","font":"small","display_until":"1804294968"})",
        R"({"id":"t","type":"text","text":"hi","font":"small","color":"#ff0000"})",
        R"({"id":"t","type":"text","text":"hi","font":"small","width":1e-300})",
        R"({"id":"t","type":"text","text":"hi","font":"small","scroll_rate":-0.5})",
        R"({"id":"t","type":"text","text":"hi","font":"small","y":1e40})",
        R"({"id":"t","type":"text","text":"hi","font":"x"})",
        R"({"id":"t","type":"text","text":"hi"})",
        R"({"id":"i","type":"image","builtin_image":"logo"})",
        R"({"id":"i","type":"image","builtin_image":"/logo"})",
        R"({"id":"i","type":"image","builtin_image":"vesk/.."})",
        R"({"id":"i","type":"image","path":"a","builtin_image":"a/b"})",
        R"({"id":"i","type":"image","path":"/etc/passwd"})",
        R"({"id":"c","type":"countdown","timestamp":"-1","direction":"time_left","show_hours":"always"})",
        R"({"id":"c","type":"countdown","timestamp":"1","show_hours":"always"})",
        R"({"type":"text","text":"hi","font":"small"})",
        R"([1])",
    };
    for (const char* element : elements) {
        Parsed p(one(element));
        EXPECT_FALSE(p.ok) << element;
    }
    // x given as a string is not a number: absent, so accepted.
    EXPECT_TRUE(Parsed(one(R"({"id":"t","type":"text","text":"a","font":"small","x":"1"})")).ok);
    // Bodies refused as a whole: empty, cut short, a top-level array, app_id or elements missing,
    // an empty elements array, and elements given as an object.
    for (const char* body :
         {"", "{", "[]", R"({"elements":[]})", R"({"app_id":"a"})",
          R"({"app_id":"a","elements":[]})", R"({"app_id":"a","elements":{}})"}) {
        EXPECT_FALSE(Parsed(body).ok) << body;
    }
}

TEST(HttpApiDisplayParse, Colors) {
    // The first character is not checked, only the length of nine and the hex digits; "#12345678"
    // puts 0x12, 0x34, 0x56 in reverse order into the first three members and 0x78 last.
    Color color{};
    EXPECT_TRUE(http_api_display_parse_color("#12345678", &color));
    EXPECT_EQ(color, (Color{0x56, 0x34, 0x12, 0x78}));
    EXPECT_TRUE(http_api_display_parse_color("xAbCdEf01", &color));
    EXPECT_EQ(color, (Color{0xEF, 0xCD, 0xAB, 0x01}));
    for (const char* bad : {"#1234567", "#123456789", "#1234567g", ""}) {
        EXPECT_FALSE(http_api_display_parse_color(bad, &color)) << bad;
    }
}

TEST(HttpApiDisplayParse, Brightness) {
    struct Case {
        const char* text;
        bool ok;
        uint8_t value;
    };
    // "auto" yields 255, numbers 0 to 100 are taken as they are, and anything else, including
    // "Auto", "101" and "5a", is refused.
    const Case cases[] = {{"auto", true, 255}, {"0", true, 0},   {"100", true, 100},
                          {"101", false, 0},   {"-1", false, 0}, {"", false, 0},
                          {"Auto", false, 0},  {"5a", false, 0}};
    for (const Case& c : cases) {
        // Starts at 42, a value no accepted case produces, so a parse that returns true without
        // writing would fail the check.
        uint8_t value = 42;
        EXPECT_EQ(http_api_display_parse_brightness(c.text, &value), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(value, c.value) << c.text;
        }
    }
}

TEST(HttpApiNameParse, Bodies) {
    MirtString* name = mirt_string_alloc();
    // Escaped quotes inside the JSON string come out as plain quotes in the name.
    const std::string good = R"({"name":"Desk \"1\""})";
    EXPECT_TRUE(http_api_name_parse(good.data(), good.size(), name));
    EXPECT_STREQ(mirt_string_get_cstr(name), "Desk \"1\"");
    // The root must be an object and the key exactly "name" with a string value.
    for (const char* bad : {"", "name", R"({"name":5})", R"(["name"])", R"({"Name":"x"})"}) {
        EXPECT_FALSE(http_api_name_parse(bad, strlen(bad), name)) << bad;
    }
    mirt_string_free(name);
}

}  // namespace
