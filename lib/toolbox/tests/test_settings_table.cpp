/*
 * Tests loading and saving a flat C struct described by a table of rows. Each row gives a JSON
 * key, a default, an optional validator, a value type, the field offset and, for strings, the
 * buffer size. Load fills each field from the file, or from the default when the key is missing,
 * mistyped or refused by its validator, and logs why. Load also writes defaults for missing or
 * mistyped keys back into the file, while invalid values and unknown keys stay. Save skips fields
 * that their validator refuses. Results are checked by parsing the host file with cJSON.
 */
#include <cjson/cJSON.h>
#include <gtest/gtest.h>

#include <cstddef>
#include <string>

#include "applications/services/storage/tests/storage_fixture.h"
#include "mirt/core/log.h"
#include "toolbox/settings_table.h"

namespace {

// A service's settings as the updater keeps them.
typedef struct {
    // String fields are fixed buffers; the row's last value carries their size, and it is 0 for
    // other types.
    char check_url[128];
    char channel[64];
    int32_t startup_interval;
    int32_t interval;
    bool enabled;
} Settings;

// Accepts 3600000 to 72000000 inclusive: the default 18000000 passes, while 1000 and 5 used below
// fail.
bool interval_valid(const void* value) {
    const int32_t v = *static_cast<const int32_t*>(value);
    return v >= 3600000 && v <= 72000000;
}
// Refuses only the empty string.
bool text_valid(const void* value) {
    return strlen(static_cast<const char*>(value)) > 0;
}

const int32_t kStartup = 600000;
const int32_t kInterval = 18000000;
const bool kEnabled = true;

// A string row's default is the text itself, while the other types point at a typed constant. A
// null validator accepts any value of the right type.
const SettingsTableRow kTable[] = {
    {"check_url", "https://updates.example/dravik-firmware/directory.json", text_valid,
     SettingsTableTypeString, offsetof(Settings, check_url), sizeof(Settings::check_url)},
    {"check_channel_id", "development", text_valid, SettingsTableTypeString,
     offsetof(Settings, channel), sizeof(Settings::channel)},
    {"check_startup_interval", &kStartup, nullptr, SettingsTableTypeInt,
     offsetof(Settings, startup_interval), 0},
    {"check_interval", &kInterval, interval_valid, SettingsTableTypeInt,
     offsetof(Settings, interval), 0},
    {"is_enabled", &kEnabled, nullptr, SettingsTableTypeBool, offsetof(Settings, enabled), 0},
};

class SettingsTableTest : public ::testing::Test {
protected:
    StorageHarness harness;
    std::string host() { return harness.ext_dir() + "/settings.json"; }
    // Reads check_interval straight from the host file, bypassing the table code.
    int stored_interval() {
        cJSON* root = cJSON_Parse(harness_read_host_file(host()).c_str());
        const int value = cJSON_GetObjectItem(root, "check_interval")->valueint;
        cJSON_Delete(root);
        return value;
    }
};

TEST_F(SettingsTableTest, LoadFillsDefaultsAndKeepsInvalidValuesInTheFile) {
    harness_write_host_file(host(),
                            "{\"check_interval\": 1000, \"check_channel_id\": \"beta\", "
                            "\"unknown\": 1}");
    Settings settings = {};
    // Static because the handler is a lambda without captures turned into a plain function
    // pointer, which can reach a static but not a local.
    static std::string log;
    log.clear();
    const MirtLogHandler handler = {
        [](const uint8_t* data, size_t size, void*) { log.append((const char*)data, size); },
        nullptr};
    // The handler is added only around the load, so the log holds just its messages.
    mirt_log_add_handler(handler);
    const bool loaded =
        settings_table_load("/ext/settings.json", kTable, 5, &settings, "UpdaterSettings");
    mirt_log_remove_handler(handler);
    EXPECT_TRUE(loaded);
    // The 1000 in the file is refused and replaced by the default, and the missing is_enabled gets
    // its own message. The valid "beta" produces no message at all.
    EXPECT_NE(log.find("[UpdaterSettings] \033[0mInvalid check_interval setting, loading default"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("Failed to load is_enabled setting, using default"), std::string::npos);
    EXPECT_EQ(log.find("check_channel_id setting"), std::string::npos);
    EXPECT_EQ(settings.interval, 18000000);
    EXPECT_STREQ(settings.channel, "beta");
    EXPECT_EQ(settings.startup_interval, 600000);
    EXPECT_TRUE(settings.enabled);
    EXPECT_STREQ(settings.check_url, "https://updates.example/dravik-firmware/directory.json");
    EXPECT_EQ(stored_interval(), 1000);  // the invalid value stays until the next save
    const std::string text = harness_read_host_file(host());
    // The unknown key survives, and the missing is_enabled has been written into the file.
    EXPECT_NE(text.find("\"unknown\""), std::string::npos);
    EXPECT_NE(text.find("\"is_enabled\""), std::string::npos);
}

TEST_F(SettingsTableTest, SaveSkipsRefusedValues) {
    Settings settings = {};
    // The file does not exist yet on a writable volume, and load still returns true.
    ASSERT_TRUE(settings_table_load("/ext/settings.json", kTable, 5, &settings, "UpdaterSettings"));
    settings.interval = 5;  // refused
    settings.startup_interval = 1234;
    snprintf(settings.channel, sizeof(settings.channel), "%s", "");  // refused
    settings.enabled = false;
    EXPECT_TRUE(settings_table_save("/ext/settings.json", kTable, 5, &settings, "UpdaterSettings"));
    Settings loaded = {};
    ASSERT_TRUE(settings_table_load("/ext/settings.json", kTable, 5, &loaded, "UpdaterSettings"));
    // The refused interval was not saved, so the file keeps the default that the first load wrote;
    // the refused empty channel likewise leaves "development".
    EXPECT_EQ(loaded.interval, 18000000);
    EXPECT_EQ(stored_interval(), 18000000);
    EXPECT_EQ(loaded.startup_interval, 1234);
    EXPECT_STREQ(loaded.channel, "development");
    EXPECT_FALSE(loaded.enabled);
    // Nothing to read from: defaults in memory, false.
    Settings none = {};
    EXPECT_FALSE(settings_table_load("/usb/settings.json", kTable, 5, &none, "UpdaterSettings"));
    // Defaults are still filled in even though load returns false.
    EXPECT_EQ(none.interval, 18000000);
    EXPECT_STREQ(none.channel, "development");
}

// A mode with a default and a key without one, as the HTTP API keeps its access settings.
typedef struct {
    int32_t mode;
    char key[64];
} Access;

const int32_t kDefaultMode = 0;

bool mode_valid(const void* value) {
    const int32_t v = *static_cast<const int32_t*>(value);
    return v >= 0 && v <= 2;
}

// access_key has no default, so load never writes it into the file.
const SettingsTableRow kAccessTable[] = {
    {"access_mode", &kDefaultMode, mode_valid, SettingsTableTypeInt, offsetof(Access, mode), 0},
    {"access_key", nullptr, nullptr, SettingsTableTypeString, offsetof(Access, key),
     sizeof(Access::key)},
};

// The stored document decides what is read and how the file looks afterwards: a missing or
// mistyped key with a default is added or overwritten with it at the first read; a key without a
// default is never invented; other keys survive.
TEST_F(SettingsTableTest, ReadHealsMissingAndMistypedKeysInTheFile) {
    // Rows to note: a non-object or unparsable document becomes an object with access_mode 0. The
    // mistyped "1" is overwritten with 0. The out-of-range 7 loads as 0 but stays 7 in the file.
    // An access_key of 5 is mistyped, loads as "" and stays 5 in the file, because the key has no
    // default to replace it.
    const struct {
        const char* document;
        int32_t mode;             // loaded
        const char* key;          // loaded
        const char* stored_mode;  // "access_mode" in the file afterwards, printed
        const char* stored_key;   // "access_key" in the file afterwards, printed; null: absent
    } cases[] = {
        {"{}", 0, "", "0", nullptr},
        {"", 0, "", "0", nullptr},
        {"not json", 0, "", "0", nullptr},
        {"[1, 2]", 0, "", "0", nullptr},
        {"{\"access_key\":\"k3y4\"}", 0, "k3y4", "0", "\"k3y4\""},
        {"{\"access_mode\":\"1\",\"access_key\":\"k3y4\"}", 0, "k3y4", "0", "\"k3y4\""},
        {"{\"access_mode\":true}", 0, "", "0", nullptr},
        {"{\"access_mode\":null}", 0, "", "0", nullptr},
        {"{\"access_mode\":{\"a\":1}}", 0, "", "0", nullptr},
        {"{\"access_mode\":2,\"access_key\":\"k3y4\"}", 2, "k3y4", "2", "\"k3y4\""},
        {"{\"access_mode\":1}", 1, "", "1", nullptr},
        {"{\"access_mode\":7}", 0, "", "7", nullptr},
        {"{\"access_mode\":2,\"access_key\":5}", 2, "", "2", "5"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.document);
        harness_write_host_file(host(), c.document);
        Access access = {};
        // The "stale" pre-fill shows that load empties a string field without a default when its
        // key is absent or mistyped, rather than keeping old contents.
        snprintf(access.key, sizeof(access.key), "%s", "stale");
        // Load returns true for every document, corrupt ones included.
        EXPECT_TRUE(settings_table_load("/ext/settings.json", kAccessTable, 2, &access, "HttpApi"));
        EXPECT_EQ(access.mode, c.mode);
        EXPECT_STREQ(access.key, c.key);
        cJSON* root = cJSON_Parse(harness_read_host_file(host()).c_str());
        ASSERT_TRUE(cJSON_IsObject(root)) << harness_read_host_file(host());
        char* mode = cJSON_PrintUnformatted(cJSON_GetObjectItem(root, "access_mode"));
        EXPECT_STREQ(mode, c.stored_mode);
        cJSON_free(mode);
        const cJSON* key = cJSON_GetObjectItem(root, "access_key");
        if (c.stored_key) {
            char* text = cJSON_PrintUnformatted(key);
            EXPECT_STREQ(text, c.stored_key);
            cJSON_free(text);
        } else {
            EXPECT_EQ(key, nullptr);
        }
        cJSON_Delete(root);
    }
    // Unknown keys survive the healing.
    harness_write_host_file(host(), "{\"other\":\"x\"}");
    Access access = {};
    EXPECT_TRUE(settings_table_load("/ext/settings.json", kAccessTable, 2, &access, "HttpApi"));
    const std::string text = harness_read_host_file(host());
    EXPECT_NE(text.find("\"other\""), std::string::npos) << text;
    EXPECT_NE(text.find("\"access_mode\""), std::string::npos) << text;
}

}  // namespace
