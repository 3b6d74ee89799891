/*
 * Tests the JSON config helpers. Single-key reads fall back to a default and write it back to the
 * file. Empty, corrupt or mistyped files heal, oversized files are refused, and an open/write/free
 * session keeps key order. Unreadable or read-only volumes make the helpers fail. Each outcome is
 * checked by parsing the host file directly with cJSON. The tests pass the helpers
 * "/data/config.json" and inspect apps_data/system/config.json under the harness ext folder. A
 * death test expects a second open of one config to end the process.
 */
#include <cjson/cJSON.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "applications/services/storage/tests/storage_fixture.h"
#include "toolbox/json_config.h"

namespace fs = std::filesystem;

namespace {

class JsonConfigTest : public ::testing::Test {
protected:
    StorageHarness harness;
    std::string file() { return harness.ext_dir() + "/apps_data/system/config.json"; }
    // The file as a JSON object (null when it does not parse).
    cJSON* parsed() { return cJSON_Parse(harness_read_host_file(file()).c_str()); }
};

TEST_F(JsonConfigTest, MissingFileGetsTheDefault) {
    int32_t brightness = 0;
    const int32_t fallback = 255;
    // With no file, the fallback is returned with status Missing, and the file is created holding
    // it.
    EXPECT_EQ(
        json_config_read_single_int("/data/config.json", "brightness", &brightness, &fallback),
        JsonConfigStatusMissing);
    EXPECT_EQ(brightness, 255);
    cJSON* root = parsed();
    ASSERT_TRUE(root);
    EXPECT_EQ(cJSON_GetObjectItem(root, "brightness")->valueint, 255);
    cJSON_Delete(root);
    // Read again: now it is there.
    brightness = 0;
    // Ok this time because the first read wrote the fallback into the file.
    EXPECT_EQ(
        json_config_read_single_int("/data/config.json", "brightness", &brightness, &fallback),
        JsonConfigStatusOk);
    EXPECT_EQ(brightness, 255);
}

// Each row writes the content, reads "level" with fallback 7 and checks the file afterwards. A
// non-object, a string "3" or a null all count as Missing and the file is rewritten with a numeric
// "level"; 3.9 reads as 3.
TEST_F(JsonConfigTest, CorruptOrMistypedContentHeals) {
    const struct {
        const char* content;
        JsonConfigStatus status;
        int32_t value;
    } cases[] = {
        {"", JsonConfigStatusMissing, 7},
        {"{\"level\": 3", JsonConfigStatusMissing, 7},
        {"\x01\x02garbage", JsonConfigStatusMissing, 7},
        {"[1, 2, 3]", JsonConfigStatusMissing, 7},
        {"{\"level\": \"3\"}", JsonConfigStatusMissing, 7},
        {"{\"level\": null}", JsonConfigStatusMissing, 7},
        {"{\"level\": 3}", JsonConfigStatusOk, 3},
        {"{\"level\": 3.9}", JsonConfigStatusOk, 3},
    };
    fs::create_directories(harness.ext_dir() + "/apps_data/system");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.content);
        harness_write_host_file(file(), c.content);
        int32_t value = 0;
        const int32_t fallback = 7;
        EXPECT_EQ(json_config_read_single_int("/data/config.json", "level", &value, &fallback),
                  c.status);
        EXPECT_EQ(value, c.value);
        cJSON* root = parsed();
        // Whatever the content was, the file is a JSON object after the read.
        ASSERT_TRUE(cJSON_IsObject(root)) << harness_read_host_file(file());
        EXPECT_TRUE(cJSON_IsNumber(cJSON_GetObjectItem(root, "level")));
        cJSON_Delete(root);
    }
}

TEST_F(JsonConfigTest, OversizedFileIsNotTakenIn) {
    fs::create_directories(harness.ext_dir() + "/apps_data/system");
    // The 70000-character padding makes the file too large to be taken in. The size check below
    // shows it is replaced by a small file holding the fallback.
    harness_write_host_file(file(), "{\"level\": 3, \"pad\": \"" + std::string(70000, 'p') + "\"}");
    int32_t value = 0;
    const int32_t fallback = 7;
    EXPECT_EQ(json_config_read_single_int("/data/config.json", "level", &value, &fallback),
              JsonConfigStatusMissing);
    EXPECT_EQ(value, 7);
    EXPECT_LT(fs::file_size(file()), 100u);
}

TEST_F(JsonConfigTest, KeysOfEveryTypeAndOrder) {
    JsonConfig* config = json_config_alloc();
    // Opening a file that does not exist reports Missing, yet the config still accepts writes.
    ASSERT_EQ(json_config_open(config, "/ext/typed.json"), JsonConfigStatusMissing);
    json_config_write_int(config, "a", 1);
    json_config_write_number(config, "volume", 0.5f);
    json_config_write_bool(config, "on", true);
    json_config_write_str(config, "name", "desk");
    // Rewriting "a" moves it behind the other keys, and "gone" is written then deleted, so the
    // expected order below is volume, on, name, a.
    json_config_write_int(config, "a", 2);  // moves to the end
    json_config_write_str(config, "gone", "x");
    json_config_delete(config, "gone");
    // Free is what persists the writes; its status is the save result.
    EXPECT_EQ(json_config_free(config), JsonConfigStatusOk);

    cJSON* root = cJSON_Parse(harness_read_host_file(harness.ext_dir() + "/typed.json").c_str());
    ASSERT_TRUE(root);
    const char* order[] = {"volume", "on", "name", "a"};
    int index = 0;
    for (cJSON* item = root->child; item; item = item->next) {
        // Guards the index into the four expected names before it is used.
        ASSERT_LT(index, 4);
        EXPECT_STREQ(item->string, order[index++]);
    }
    EXPECT_EQ(index, 4);
    cJSON_Delete(root);

    config = json_config_alloc();
    ASSERT_EQ(json_config_open(config, "/ext/typed.json"), JsonConfigStatusOk);
    int32_t a = 0;
    float volume = 0;
    bool on = false;
    MirtString* name = mirt_string_alloc();
    // A null default means no fallback: a missing key only reports Missing.
    EXPECT_EQ(json_config_read_int(config, "a", &a, nullptr), JsonConfigStatusOk);
    EXPECT_EQ(json_config_read_number(config, "volume", &volume, nullptr), JsonConfigStatusOk);
    EXPECT_EQ(json_config_read_bool(config, "on", &on, nullptr), JsonConfigStatusOk);
    EXPECT_EQ(json_config_read_str(config, "name", name, nullptr), JsonConfigStatusOk);
    EXPECT_EQ(a, 2);
    EXPECT_FLOAT_EQ(volume, 0.5f);
    EXPECT_TRUE(on);
    EXPECT_STREQ(mirt_string_get_cstr(name), "desk");
    // Wrong type, no default: Missing and nothing written.
    EXPECT_EQ(json_config_read_bool(config, "name", &on, nullptr), JsonConfigStatusMissing);
    EXPECT_EQ(json_config_read_str(config, "absent", name, nullptr), JsonConfigStatusMissing);
    // The failed string read left the earlier value in place.
    EXPECT_STREQ(mirt_string_get_cstr(name), "desk");
    mirt_string_free(name);
    // The write time is unchanged after free, so a session that only read does not rewrite the
    // file.
    const auto before = fs::last_write_time(harness.ext_dir() + "/typed.json");
    EXPECT_EQ(json_config_free(config), JsonConfigStatusOk);
    EXPECT_EQ(fs::last_write_time(harness.ext_dir() + "/typed.json"), before);
}

TEST_F(JsonConfigTest, UnreadableVolumeGivesDefaultsAndWritesNothing) {
    float volume = 0;
    const float fallback = 1.0f;
    // On the unreadable volume the read reports Error but still hands back the fallback.
    EXPECT_EQ(json_config_read_single_number("/usb/audio.json", "volume", &volume, &fallback),
              JsonConfigStatusError);
    EXPECT_FLOAT_EQ(volume, 1.0f);
    EXPECT_EQ(json_config_write_single_int("/usb/x.json", "a", 1), JsonConfigStatusError);
    // A read-only volume: reading works only if the file exists; writing fails.
    harness_write_host_file(harness.bkp_dir() + "/ro.json", "{\"a\": 5}");
    // The write on the read-only volume fails and leaves the file byte for byte as it was, checked
    // next.
    EXPECT_EQ(json_config_write_single_int("/bkp/ro.json", "a", 6), JsonConfigStatusError);
    EXPECT_EQ(harness_read_host_file(harness.bkp_dir() + "/ro.json"), "{\"a\": 5}");
    MirtString* text = mirt_string_alloc();
    EXPECT_EQ(json_config_write_single_str("/ext/s.json", "k", "v"), JsonConfigStatusOk);
    EXPECT_EQ(json_config_read_single_str("/ext/s.json", "k", text, "d"), JsonConfigStatusOk);
    EXPECT_STREQ(mirt_string_get_cstr(text), "v");
    mirt_string_free(text);
}

TEST(JsonConfigDeath, OpeningTwiceCrashes) {
    // The "threadsafe" death-test style runs the statement in a freshly started child process.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            StorageHarness harness;
            JsonConfig* config = json_config_alloc();
            json_config_open(config, "/ext/a.json");
            json_config_open(config, "/ext/a.json");
        },
        ::testing::ExitedWithCode(3), "");
}

}  // namespace
