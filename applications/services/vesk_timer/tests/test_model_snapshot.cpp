// The snapshot's JSON text (a table of valid and invalid documents), its validity rules and the
// settings file's text.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "mirt/core/memmgr.h"
#include "vesk_timer/vesk_timer_settings.h"
#include "vesk_timer/vesk_timer_snapshot.h"

namespace {

// A stored interval snapshot in exactly the text the serializer writes: same key order, no spaces
// and integers without fractions. That lets it serve as the expected output of the round trips
// too. Here 1200000 ms is 20 minutes of work, 300000 ms is 5 of rest, and 754000 ms are left of
// the current interval.
const char kInterval[] =
    R"({"snapshot":{"type":"INTERVAL","card_id":"00000000-0000-0000-0000-000000000000",)"
    R"("is_paused":false,"current_interval":2,"current_interval_time_total_ms":1200000,)"
    R"("current_interval_time_left_ms":754000,"interval_settings":{"type":"INTERVAL",)"
    R"("interval_work_ms":1200000,"interval_rest_ms":300000,"interval_work_cycles_count":3,)"
    R"("is_autostart_enabled":false}},"snapshot_timestamp_ms":1733000000000})";

// A card id of 36 characters: hex digits in either case, with hyphens after the 8th, 13th, 18th
// and 23rd characters.
const char kCard[] = "0123abcd-ABCD-4ef0-8123-456789abcdef";

// Builds a paused SIMPLE document with the time left, card id and timestamp spliced in as raw
// text. A case can therefore put a quoted string, a fraction or an exponent where a number
// belongs.
std::string simple_doc(const std::string& time_left, const std::string& card = kCard,
                       const std::string& stamp = "1733000000000") {
    return R"({"snapshot":{"type":"SIMPLE","card_id":")" + card +
           R"(","is_paused":true,"time_left_ms":)" + time_left + R"(},"snapshot_timestamp_ms":)" +
           stamp + "}";
}

// Copies the serializer's text into a std::string before handing the buffer to mirt_free, so tests
// compare plain strings and keep no allocation.
std::string serialized(const VeskTimerSnapshot& s) {
    char* text = vesk_timer_snapshot_serialize(&s);
    std::string out = text;
    mirt_free(text);
    return out;
}

// Reading kInterval must fill every interval field and pass the validity check. Writing it back
// must then reproduce kInterval byte for byte.
TEST(VeskSnapshotText, AnIntervalSnapshotReadsAndWritesTheSameText) {
    VeskTimerSnapshot s = {};
    ASSERT_TRUE(vesk_timer_snapshot_deserialize(&s, kInterval));
    EXPECT_EQ(s.type, VeskTimerSnapshotTypeInterval);
    EXPECT_EQ(s.timestamp_ms, 1733000000000ull);
    EXPECT_EQ(s.interval.state.index, 2u);
    EXPECT_EQ(s.interval.state.time_total_ms, 1200000u);
    EXPECT_EQ(s.interval.state.time_left_ms, 754000u);
    EXPECT_EQ(s.interval.settings.work_time_ms, 1200000u);
    EXPECT_EQ(s.interval.settings.rest_time_ms, 300000u);
    EXPECT_EQ(s.interval.settings.cycles_count, 3u);
    EXPECT_FALSE(s.interval.settings.is_autostart_enabled);
    EXPECT_TRUE(vesk_timer_snapshot_is_valid(&s));
    EXPECT_EQ(serialized(s), kInterval);  // keys in their order, plain integers
}

// A not-started snapshot is written with its type alone plus the timestamp; the zeroed running
// fields do not appear at all.
TEST(VeskSnapshotText, NotStartedHasOnlyItsType) {
    VeskTimerSnapshot s = {};
    s.type = VeskTimerSnapshotTypeNotStarted;
    s.timestamp_ms = 42;
    EXPECT_EQ(serialized(s), R"({"snapshot":{"type":"NOT_STARTED"},"snapshot_timestamp_ms":42})");
}

// One document per running type, each of which must read and serialize back to its original text.
// INFINITE carries only the card id and the pause flag, SIMPLE adds the time left, and INTERVAL
// adds its state and settings.
TEST(VeskSnapshotText, EveryTypeSurvivesARoundTrip) {
    const std::string docs[] = {
        R"({"snapshot":{"type":"INFINITE","card_id":")" + std::string(kCard) +
            R"(","is_paused":true},"snapshot_timestamp_ms":7})",
        simple_doc("86400000"),
        kInterval,
    };
    for (const std::string& doc : docs) {
        VeskTimerSnapshot s = {};
        ASSERT_TRUE(vesk_timer_snapshot_deserialize(&s, doc.c_str())) << doc;
        EXPECT_EQ(serialized(s), doc);
    }
}

// Each case gives a document, whether it must read, and the type it yields when it does; {} fills
// the type of failing cases. The table pins the number rules. time_left_ms must be a bare whole
// number from 0 to 4294967295. The timestamp rejects negatives, fractions, 1e20 and quoted text.
// is_paused is required, and so is interval_settings for INTERVAL.
TEST(VeskSnapshotText, DocumentsThatReadAndThatDoNot) {
    const struct {
        std::string doc;
        bool reads;
        VeskTimerSnapshotType type;
    } cases[] = {
        {simple_doc("1000"), true, VeskTimerSnapshotTypeSimple},
        // Keys are found whatever their case; type texts are not.
        {R"({"SNAPSHOT":{"Type":"SIMPLE","CARD_ID":")" + std::string(kCard) +
             R"(","is_paused":false,"time_left_ms":5},"snapshot_timestamp_ms":1})",
         true, VeskTimerSnapshotTypeSimple},
        {R"({"snapshot":{"type":"simple"},"snapshot_timestamp_ms":1})", false, {}},
        {R"({"snapshot":{"type":"NOT_STARTED"},"snapshot_timestamp_ms":1})", true,
         VeskTimerSnapshotTypeNotStarted},
        {R"({"snapshot":{"type":"NOT_STARTED"}})", false, {}},
        {R"({"snapshot":{"type":"PAUSED"},"snapshot_timestamp_ms":1})", false, {}},
        {R"({"snapshot":{"type":3},"snapshot_timestamp_ms":1})", false, {}},
        {R"({"snapshot":"SIMPLE","snapshot_timestamp_ms":1})", false, {}},
        {R"([1,2])", false, {}},
        {"", false, {}},
        {"{\"snapshot\":", false, {}},
        {simple_doc("1000", std::string(kCard).substr(1)), false, {}},  // 35 characters
        {simple_doc("1000", std::string(kCard) + "0"), false, {}},      // 37 characters
        {simple_doc("\"1000\""), false, {}},
        {simple_doc("12.5"), false, {}},  // not whole
        {simple_doc("-1"), false, {}},
        {simple_doc("4294967296"), false, {}},  // past 32 bits
        {simple_doc("4294967295"), true, VeskTimerSnapshotTypeSimple},
        {simple_doc("1e300"), false, {}},
        {simple_doc("1000", kCard, "-5"), false, {}},
        {simple_doc("1000", kCard, "1.5"), false, {}},
        {simple_doc("1000", kCard, "1e20"), false, {}},
        {simple_doc("1000", kCard, "\"1733000000000\""), false, {}},
        {R"({"snapshot":{"type":"SIMPLE","card_id":")" + std::string(kCard) +
             R"(","time_left_ms":1},"snapshot_timestamp_ms":1})",
         false,
         {}},  // no is_paused
        {R"({"snapshot":{"type":"INTERVAL","card_id":")" + std::string(kCard) +
             R"(","is_paused":false,"current_interval":0,"current_interval_time_total_ms":1,)"
             R"("current_interval_time_left_ms":1},"snapshot_timestamp_ms":1})",
         false,
         {}},  // no interval_settings
    };
    for (const auto& c : cases) {
        VeskTimerSnapshot s = {};
        // Max is a type no document yields, so presetting it shows that a failed read leaves the
        // snapshot's type untouched.
        s.type = VeskTimerSnapshotTypeMax;
        EXPECT_EQ(vesk_timer_snapshot_deserialize(&s, c.doc.c_str()), c.reads) << c.doc;
        EXPECT_EQ(s.type, c.reads ? c.type : VeskTimerSnapshotTypeMax) << c.doc;
    }
}

// The all-zero id and kCard pass. Each of the next three fails for one reason: a 'g', which is no
// hex digit; a '0' where a hyphen belongs; or only 35 characters.
TEST(VeskSnapshotValidity, CardIds) {
    EXPECT_TRUE(vesk_timer_snapshot_is_valid_card_id("00000000-0000-0000-0000-000000000000"));
    EXPECT_TRUE(vesk_timer_snapshot_is_valid_card_id(kCard));
    EXPECT_FALSE(vesk_timer_snapshot_is_valid_card_id("0123abcd-ABCD-4ef0-8123-456789abcdeg"));
    EXPECT_FALSE(vesk_timer_snapshot_is_valid_card_id("0123abcd0ABCD-4ef0-8123-456789abcdef"));
    EXPECT_FALSE(vesk_timer_snapshot_is_valid_card_id("0123abcd-ABCD-4ef0-8123-456789abcde"));
}

// Each case copies the read snapshot and changes one part of its interval, so a failure comes from
// that change alone. Shown limits: 3 and 35 cycles pass while 0, 1 and 36 fail. A 4-minute work
// time is too short, rest and time left may not pass 8 hours (28800000 ms), and time left may not
// exceed the interval's total.
TEST(VeskSnapshotValidity, IntervalLimits) {
    VeskTimerSnapshot base = {};
    ASSERT_TRUE(vesk_timer_snapshot_deserialize(&base, kInterval));
    const struct {
        const char* what;
        void (*change)(VeskTimerSnapshotInterval&);
        bool valid;
    } cases[] = {
        {"as read", [](VeskTimerSnapshotInterval&) {}, true},
        {"1 cycle", [](VeskTimerSnapshotInterval& i) { i.settings.cycles_count = 1; }, false},
        {"0 cycles", [](VeskTimerSnapshotInterval& i) { i.settings.cycles_count = 0; }, false},
        {"36 cycles", [](VeskTimerSnapshotInterval& i) { i.settings.cycles_count = 36; }, false},
        {"work 4 min", [](VeskTimerSnapshotInterval& i) { i.settings.work_time_ms = 240000; },
         false},
        {"rest 8 h + 1 ms",
         [](VeskTimerSnapshotInterval& i) { i.settings.rest_time_ms = 28800001; }, false},
        {"index past the cycles", [](VeskTimerSnapshotInterval& i) { i.state.index = 5; }, false},
        {"last index", [](VeskTimerSnapshotInterval& i) { i.state.index = 4; }, true},
        {"left above total",
         [](VeskTimerSnapshotInterval& i) { i.state.time_left_ms = i.state.time_total_ms + 1; },
         false},
        {"left above 8 h",
         [](VeskTimerSnapshotInterval& i) {
             // The total is raised past 8 hours so that 28800001 ms left fails on the 8-hour
             // limit, not on being above the total.
             i.state.time_total_ms = 40000000;
             i.state.time_left_ms = 28800001;
         },
         false},
        {"largest",
         [](VeskTimerSnapshotInterval& i) {
             // Every value at its largest. Index 68 passes for 35 cycles just as 4 passes and 5
             // fails for 3 cycles: the last index is two less than twice the cycles, so 69 fails
             // below.
             i.settings = {28800000, 28800000, 35, true};
             i.state = {68, 28800000, 28800000};
         },
         true},
        {"index 69",
         [](VeskTimerSnapshotInterval& i) {
             i.settings.cycles_count = 35;
             i.state.index = 69;
         },
         false},
        {"bad card", [](VeskTimerSnapshotInterval& i) { i.common.card_id[3] = 'x'; }, false},
    };
    for (const auto& c : cases) {
        // A fresh copy of base per case, so no change carries into the next case.
        VeskTimerSnapshot s = base;
        c.change(s.interval);
        EXPECT_EQ(vesk_timer_snapshot_is_valid(&s), c.valid) << c.what;
    }
}

// A simple timer may have up to 86400000 ms (24 hours) left, and one millisecond more fails.
// NOT_STARTED is valid with nothing else set, while Max, which is no real type, is not.
TEST(VeskSnapshotValidity, SimpleAndOtherTypes) {
    VeskTimerSnapshot s = {};
    ASSERT_TRUE(vesk_timer_snapshot_deserialize(&s, simple_doc("86400000").c_str()));
    EXPECT_TRUE(vesk_timer_snapshot_is_valid(&s));
    s.simple.time_left_ms++;
    EXPECT_FALSE(vesk_timer_snapshot_is_valid(&s));
    // Clearing the snapshot drops the simple fields, so NOT_STARTED is checked with zeroed
    // content.
    s = {};
    s.type = VeskTimerSnapshotTypeNotStarted;
    EXPECT_TRUE(vesk_timer_snapshot_is_valid(&s));
    s.type = VeskTimerSnapshotTypeMax;
    EXPECT_FALSE(vesk_timer_snapshot_is_valid(&s));
}

// The settings file's text.
std::string settings_doc(const std::string& timer, const std::string& version = "0") {
    // Wraps the timer object's members (without braces) in a settings file. The version is spliced
    // as raw text so a case can make it a fraction or a quoted string.
    return R"({"version":)" + version + R"(,"timer":{)" + timer + "}}";
}

// A complete timer object with every stored key. The mode is capitalized although the printer
// writes lowercase, and there is no enable_intervals key.
const char kTimer[] = R"("mode":"Simple","time":45,"work_time":25,"rest_time":10,"cycle_count":4,)"
                      R"("enable_autostart":true,"enable_demo_mode":false)";

// Passes the text with its length, so the empty case arrives as a length of 0.
bool parse(const std::string& text, VeskTimerConfig* config) {
    return vesk_timer_settings_parse(text.c_str(), text.size(), config);
}

// Only mode, time and demo mode differ from the default. The printed text must hold the lowercase
// mode after a tab, with time before work_time and cycle_count before enable_autostart. Parsing it
// back must give those values, while the untouched fields return the default's 20 minutes of work,
// 3 cycles and autostart off.
TEST(VeskSettingsText, PrintedSettingsParseBack) {
    VeskTimerConfig config = vesk_timer_config_default;
    config.mode = VeskTimerModeSimple;
    config.time_mn = 45;
    config.enable_demo_mode = true;
    char* text = vesk_timer_settings_print(&config);
    const std::string printed = text;
    mirt_free(text);
    EXPECT_NE(printed.find("\"mode\":\t\"simple\""), std::string::npos) << printed;
    EXPECT_LT(printed.find("\"time\""), printed.find("\"work_time\""));
    EXPECT_LT(printed.find("\"cycle_count\""), printed.find("\"enable_autostart\""));
    VeskTimerConfig back = {};
    ASSERT_TRUE(parse(printed, &back));
    EXPECT_EQ(back.mode, VeskTimerModeSimple);
    EXPECT_EQ(back.time_mn, 45u);
    EXPECT_EQ(back.work_time_mn, 20u);
    EXPECT_EQ(back.cycle_count, 3u);
    EXPECT_TRUE(back.enable_demo_mode);
    EXPECT_FALSE(back.enable_autostart);
}

// A file loads only if all of these hold: version is a bare 0, a timer object exists, every stored
// key is present, the mode name is known and each value has the right JSON type. A wrong type
// fails the whole load, unlike the out-of-range numbers of the next test.
TEST(VeskSettingsText, FilesThatLoadAndThatDoNot) {
    const struct {
        std::string text;
        bool loads;
    } cases[] = {
        {settings_doc(kTimer), true},
        {settings_doc(kTimer, "1"), false},
        {settings_doc(kTimer, "0.5"), false},
        {settings_doc(kTimer, "\"0\""), false},
        {R"({"timer":{)" + std::string(kTimer) + "}}", false},
        {settings_doc(R"("mode":"simple","time":45,"work_time":25,"rest_time":10,)"
                      R"("cycle_count":4,"enable_autostart":true})"),
         false},  // no enable_demo_mode
        {settings_doc(R"("mode":"pomodoro","time":45,"work_time":25,"rest_time":10,)"
                      R"("cycle_count":4,"enable_autostart":true,"enable_demo_mode":false)"),
         false},
        {settings_doc(R"("mode":"simple","time":"45","work_time":25,"rest_time":10,)"
                      R"("cycle_count":4,"enable_autostart":true,"enable_demo_mode":false)"),
         false},
        {settings_doc(R"("mode":"simple","time":45,"work_time":25,"rest_time":10,)"
                      R"("cycle_count":4,"enable_autostart":1,"enable_demo_mode":false)"),
         false},
        {"", false},
        {"not json", false},
        {"[]", false},
    };
    for (const auto& c : cases) {
        VeskTimerConfig config = {};
        EXPECT_EQ(parse(c.text, &config), c.loads) << c.text;
    }
    VeskTimerConfig config = {};
    ASSERT_TRUE(parse(settings_doc(kTimer), &config));
    EXPECT_EQ(config.mode, VeskTimerModeSimple);  // the mode text in any case
    EXPECT_EQ(config.time_mn, 45u);
    EXPECT_EQ(config.rest_time_mn, 10u);
    EXPECT_EQ(config.cycle_count, 4u);
    EXPECT_TRUE(config.enable_autostart);
    // The file has no key for enable_intervals, yet it comes back true after a load.
    EXPECT_TRUE(config.enable_intervals);
}

// A number of the right type that is out of range, negative, fractional or too large still loads,
// but its field takes the default: 3 cycles, 20 minutes of work, 5 of rest and 20 for the simple
// time. The edges kept are 35 cycles, 480 minutes of work and 1 minute of time.
TEST(VeskSettingsText, ValuesOutOfRangeOrNotWholeTakeTheirDefaults) {
    const struct {
        const char* key;
        const char* value;
        // A pointer to member lets one loop check whichever field the case names.
        uint32_t VeskTimerConfig::*field;
        uint32_t expected;
    } cases[] = {
        {"cycle_count", "0", &VeskTimerConfig::cycle_count, 3},
        {"cycle_count", "1", &VeskTimerConfig::cycle_count, 3},
        {"cycle_count", "1e12", &VeskTimerConfig::cycle_count, 3},
        {"cycle_count", "35", &VeskTimerConfig::cycle_count, 35},
        {"work_time", "-20", &VeskTimerConfig::work_time_mn, 20},
        {"work_time", "2.5", &VeskTimerConfig::work_time_mn, 20},
        {"work_time", "480", &VeskTimerConfig::work_time_mn, 480},
        {"rest_time", "481", &VeskTimerConfig::rest_time_mn, 5},
        {"time", "1441", &VeskTimerConfig::time_mn, 20},
        {"time", "1", &VeskTimerConfig::time_mn, 1},
    };
    for (const auto& c : cases) {
        std::string timer = kTimer;
        const std::string key = std::string("\"") + c.key + "\":";
        // Finds where the key's value starts. The key includes its quotes, so "time": is not
        // matched inside "work_time":. Each key tried here is followed by a comma in kTimer.
        const size_t at = timer.find(key) + key.size();
        // Replaces the old value up to the next comma. For cycle_count and "0", the text becomes
        // ..."rest_time":10,"cycle_count":0,"enable_autostart":true,...
        timer.replace(at, timer.find(',', at) - at, c.value);
        VeskTimerConfig config = {};
        ASSERT_TRUE(parse(settings_doc(timer), &config)) << timer;
        EXPECT_EQ(config.*c.field, c.expected) << c.key << "=" << c.value;
    }
}

}  // namespace
