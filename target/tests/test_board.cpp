// The simulated board's own state and the hardware layer operations built on it.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "board/board.h"
#include "datetime/datetime.h"
#include "mirt/core/log.h"
#include "mirt_hal/nvm.h"
#include "mirt_hal/rtc.h"
#include "mirt_hal/version.h"

namespace fs = std::filesystem;

namespace {

// One argument list with its expected outcome. data_dir is checked only when parsing succeeds, and
// error only when it fails.
struct OptionCase {
    std::vector<std::string> args;
    bool ok;
    std::string data_dir;
    std::string error;
};

// The cases cover the default folder, both "--data value" and "--data=value" forms, missing
// values, an unknown option, a stray positional argument and port numbers outside 0 to 65535 or
// containing non-digits.
TEST(BoardOptions, ParsesOrRefuses) {
    const OptionCase cases[] = {
        {{}, true, "./sim-data", ""},
        {{"--data", "/tmp/x"}, true, "/tmp/x", ""},
        {{"--data=/tmp/y", "--log-file", "l.txt"}, true, "/tmp/y", ""},
        {{"--data"}, false, "", "--data needs a value"},
        {{"--data="}, false, "", "--data needs a value"},
        {{"--frobnicate"}, false, "", "unknown option --frobnicate"},
        {{"--listen", "0.0.0.0", "extra"}, false, "", "unknown option extra"},
        {{"--cli-port", "0", "--http-port=18080"}, true, "./sim-data", ""},
        {{"--cli-port", "70000"}, false, "", "--cli-port needs a port number from 0 to 65535"},
        {{"--board-port=12ab"}, false, "", "--board-port needs a port number from 0 to 65535"},
        {{"--http-port"}, false, "", "--http-port needs a value"},
    };
    for (const auto& c : cases) {
        BoardOptions options;
        std::string error;
        // On a mismatch, the expected error text is printed to identify the failing case.
        EXPECT_EQ(board_parse_options(c.args, &options, &error), c.ok) << c.error;
        if (c.ok) {
            EXPECT_EQ(options.data_dir, c.data_dir);
        } else {
            EXPECT_EQ(error, c.error);
        }
    }
}

// A fresh data folder per test, initialised like a power-on.
class BoardTest : public ::testing::Test {
protected:
    // mkdtemp replaces the XXXXXX in the pattern array itself, so dir_ is copied from that array
    // after the call.
    void SetUp() override {
        char pattern[] = "/tmp/dravik-board-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
        power_on();
    }
    void TearDown() override { fs::remove_all(dir_); }

    // board_init must come first, because the clock, boot record and version layers that follow
    // read their state from the data folder it prepares. Calling this again simulates the next
    // power-on against the same folder.
    void power_on() {
        BoardOptions options;
        options.data_dir = dir_;
        std::string error;
        char arg0[] = "board_tests";
        char* argv[] = {arg0};
        ASSERT_TRUE(board_init(options, 1, argv, &error)) << error;
        mirt_hal_rtc_init();
        mirt_hal_nvm_init();
        mirt_hal_version_init();
    }

    // Reads the raw boot record file. A size mismatch is reported as a failure and returns a
    // zeroed record instead of copying a partial one.
    NvmData stored_record() {
        std::vector<uint8_t> data;
        NvmData record{};
        EXPECT_TRUE(board_read_file(board_state_path("boot_record.bin"), &data));
        EXPECT_EQ(data.size(), sizeof(record));
        if (data.size() == sizeof(record)) memcpy(&record, data.data(), sizeof(record));
        return record;
    }

    // The record is written as raw bytes through the atomic writer, just as stored_record reads it
    // back.
    void write_record(const NvmData& record) {
        ASSERT_TRUE(
            board_write_file_atomic(board_state_path("boot_record.bin"), &record, sizeof(record)));
    }

    std::string dir_;
};

TEST_F(BoardTest, DataFolderLayout) {
    for (const char* sub : {"ext", "bkp", "board"}) {
        EXPECT_TRUE(fs::is_directory(fs::path(dir_) / sub)) << sub;
    }
    // The state path is built from the canonical folder, so the comparison canonicalises dir_ too.
    EXPECT_EQ(board_state_path("x"), fs::canonical(dir_).string() + "/board/x");
}

TEST_F(BoardTest, FreshBootRecordHasDefaults) {
    const NvmData record = stored_record();
    EXPECT_EQ(record.magic, MIRT_HAL_NVM_MAGIC);
    EXPECT_EQ(record.version, MIRT_HAL_NVM_VERSION);
    EXPECT_EQ(record.flags, 0u);
    EXPECT_EQ(mirt_hal_nvm_get_boot_mode(), MirtHalNvmBootModeNormal);
    EXPECT_EQ(mirt_log_get_level(), MirtLogLevelInfo);
}

// Each record differs from a valid header in one field: first the magic, then the version. Either
// mismatch makes init discard all other fields, including the boot mode, flags and switch
// position.
TEST_F(BoardTest, WrongHeaderResetsEverything) {
    const NvmData bad_records[] = {
        {0x12345678, MIRT_HAL_NVM_VERSION, 0xF, MirtHalNvmBootModeUpdate, 7, 3},
        {MIRT_HAL_NVM_MAGIC, 2, 0xF, MirtHalNvmBootModeUpdate, 7, 3},
    };
    for (const auto& bad : bad_records) {
        write_record(bad);
        mirt_hal_nvm_init();
        const NvmData record = stored_record();
        EXPECT_EQ(record.magic, MIRT_HAL_NVM_MAGIC);
        EXPECT_EQ(record.flags, 0u);
        EXPECT_EQ(record.switch_pos, 0u);
        EXPECT_EQ(mirt_hal_nvm_get_boot_mode(), MirtHalNvmBootModeNormal);
        EXPECT_FALSE(mirt_hal_nvm_is_flag_set(MirtHalNvmFlagDebug));
    }
}

// Re-running mirt_hal_nvm_init without touching the file stands for a processor reset. The record
// file outlives it, so flags, boot mode and switch position all persist.
TEST_F(BoardTest, RecordSurvivesResetButNotPowerLoss) {
    mirt_hal_nvm_set_flag(MirtHalNvmFlagRebootIntoShippingMode);
    mirt_hal_nvm_set_boot_mode(MirtHalNvmBootModeUpdate);
    mirt_hal_nvm_set_switch_pos(4);

    mirt_hal_nvm_init();  // what the next boot after a processor reset does
    EXPECT_TRUE(mirt_hal_nvm_is_flag_set(MirtHalNvmFlagRebootIntoShippingMode));
    EXPECT_FALSE(mirt_hal_nvm_is_flag_set(MirtHalNvmFlagDebug));
    EXPECT_EQ(mirt_hal_nvm_get_boot_mode(), MirtHalNvmBootModeUpdate);
    EXPECT_EQ(mirt_hal_nvm_get_switch_pos(), 4u);

    mirt_hal_nvm_reset_flag(MirtHalNvmFlagRebootIntoShippingMode);
    // Clearing a flag is written through to the file immediately, not only at the next init.
    EXPECT_EQ(stored_record().flags, 0u);

    // Power loss: the backup registers are gone.
    fs::remove(board_state_path("boot_record.bin"));
    mirt_hal_nvm_init();
    EXPECT_EQ(mirt_hal_nvm_get_boot_mode(), MirtHalNvmBootModeNormal);
    EXPECT_EQ(mirt_hal_nvm_get_switch_pos(), 0u);
}

// The debug flag takes effect only when init reads the record: it raises the log level to Debug,
// and clearing it brings the level back to Info at the next init.
TEST_F(BoardTest, DebugFlagSetsLogLevelAtInit) {
    mirt_hal_nvm_set_flag(MirtHalNvmFlagDebug);
    mirt_hal_nvm_init();
    EXPECT_TRUE(mirt_hal_debug_is_enabled());
    EXPECT_EQ(mirt_log_get_level(), MirtLogLevelDebug);
    mirt_hal_nvm_reset_flag(MirtHalNvmFlagDebug);
    mirt_hal_nvm_init();
    EXPECT_FALSE(mirt_hal_debug_is_enabled());
    EXPECT_EQ(mirt_log_get_level(), MirtLogLevelInfo);
}

// The id is loaded from the data folder, so a second init gives the same three words, and a
// freshly created id is not all zeros.
TEST_F(BoardTest, UniqueIdIsStablePerDataFolder) {
    uint32_t first[3], again[3];
    mirt_hal_version_get_uid(first);
    mirt_hal_version_init();
    mirt_hal_version_get_uid(again);
    EXPECT_EQ(memcmp(first, again, sizeof(first)), 0);
    EXPECT_FALSE(first[0] == 0 && first[1] == 0 && first[2] == 0);
}

// The words are printed highest first, each as eight lower-case hex digits: 0xDEADBEEF, then
// 0xA0B0C0D0, then 0x01020304 gives "deadbeefa0b0c0d001020304".
TEST_F(BoardTest, UniqueIdTextIsTheWordsHighestFirstInLowerCaseHex) {
    // The stored words, lowest first, as the chip's id registers hold them.
    const uint32_t uid[3] = {0x01020304, 0xA0B0C0D0, 0xDEADBEEF};
    ASSERT_TRUE(board_write_file_atomic(board_state_path("uid.bin"), uid, sizeof(uid)));
    mirt_hal_version_init();
    // 24 hex digits plus the terminator.
    char text[25];
    mirt_hal_version_get_uid_cstr(text);
    EXPECT_STREQ(text, "deadbeefa0b0c0d001020304");
}

TEST_F(BoardTest, MacComesFromPrefixAndUniqueId) {
    const uint32_t uid[3] = {0xAABBCCDD, 0x11223344, 0x55667788};
    ASSERT_TRUE(board_write_file_atomic(board_state_path("uid.bin"), uid, sizeof(uid)));
    mirt_hal_version_init();
    const uint8_t* mac = mirt_hal_version_get_ble_mac();
    // The last three MAC bytes come from the id words: 0xBB is the second-highest byte of word 0,
    // 0xDD is its lowest byte, and 0x22 is the second-highest byte of word 1.
    EXPECT_EQ(mac[3], 0xBB);
    EXPECT_EQ(mac[4], 0xDD);
    EXPECT_EQ(mac[5], 0x22);
    EXPECT_EQ(mac[0] & 0x03, 0x02);  // locally administered, unicast
}

TEST_F(BoardTest, InfoListsPropertiesInOrder) {
    const uint32_t uid[3] = {0x00000001, 0x00000002, 0x00000003};
    ASSERT_TRUE(board_write_file_atomic(board_state_path("uid.bin"), uid, sizeof(uid)));
    mirt_hal_version_init();
    std::vector<std::pair<std::string, std::string>> seen;
    // The lambda captures nothing, so it converts to the plain callback type, and the list reaches
    // it through the context pointer. Every call must arrive with last set to false.
    mirt_hal_info_get(
        [](const char* key, const char* value, bool last, void* context) {
            EXPECT_FALSE(last);
            static_cast<decltype(seen)*>(context)->emplace_back(key, value);
        },
        '_', &seen);
    const char* keys[] = {
        "u5_firmware_commit",
        "u5_firmware_commit_dirty",
        "u5_firmware_branch",
        "u5_firmware_version",
        "u5_firmware_builddate",
        "u5_firmware_target",
        "u5_firmware_api_major",
        "u5_firmware_api_minor",
        "u5_firmware_origin_fork",
        "u5_firmware_origin_git",
        "u5_usb_mac",
        "u5_hardware_uid",
    };
    ASSERT_EQ(seen.size(), std::size(keys));
    for (size_t i = 0; i < seen.size(); i++) EXPECT_EQ(seen[i].first, keys[i]);
    EXPECT_TRUE(seen[1].second == "true" || seen[1].second == "false");
    // Index 6 is u5_firmware_api_major.
    EXPECT_EQ(seen[6].second, "0");
    // The hardware uid text follows the same highest-word-first order, giving words 3, 2 and 1.
    EXPECT_EQ(seen[11].second, "000000030000000200000001");
    // 17 characters is the length of six two-digit hex bytes joined by five separators.
    EXPECT_EQ(seen[10].second.size(), 17u);
}

TEST_F(BoardTest, ClockKeepsItsOffsetAcrossReset) {
    DateTime set{};
    set.year = 2031;
    set.month = 7;
    set.day = 14;
    set.hour = 9;
    set.minute = 30;
    set.second = 0;
    set.weekday = 1;
    mirt_hal_rtc_set_datetime(&set);
    const uint32_t expected = datetime_datetime_to_timestamp(&set);
    // The subtraction is unsigned, so a clock that has fallen behind wraps to a huge value and
    // fails. Only zero or one second ahead passes.
    EXPECT_LE(mirt_hal_rtc_get_timestamp() - expected, 1u);

    // Re-initialising the clock stands for the next boot; the stored offset must bring back the
    // same date and hour.
    mirt_hal_rtc_init();  // next boot
    DateTime now{};
    mirt_hal_rtc_get_datetime(&now);
    EXPECT_EQ(now.year, 2031);
    EXPECT_EQ(now.month, 7);
    EXPECT_EQ(now.day, 14);
    EXPECT_EQ(now.hour, 9);
    EXPECT_LE(mirt_hal_rtc_get_timestamp() - expected, 1u);
}

TEST_F(BoardTest, AtomicWriteReplacesWholeFile) {
    const std::string path = board_state_path("f");
    ASSERT_TRUE(board_write_file_atomic(path, "first version", 13));
    // The shorter second write must replace the file completely, leaving "2nd" and no tail of the
    // first version.
    ASSERT_TRUE(board_write_file_atomic(path, "2nd", 3));
    std::vector<uint8_t> data;
    ASSERT_TRUE(board_read_file(path, &data));
    EXPECT_EQ(std::string(data.begin(), data.end()), "2nd");
    // No temporary file may remain after the write, and reading a file that does not exist reports
    // failure.
    EXPECT_FALSE(fs::exists(path + ".tmp"));
    EXPECT_FALSE(board_read_file(board_state_path("missing"), &data));
}

}  // namespace
