// A settings rewrite killed at any moment leaves the previous or the new file, never a torn or
// empty one. A helper process rewrites one file in a loop and is killed at random moments.
#include <cjson/cJSON.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <random>
#include <string>
#include <thread>

#include "applications/services/storage/tests/storage_fixture.h"

namespace fs = std::filesystem;

namespace {

// The counter of a whole file, or -1 when the file is torn or inconsistent.
int check_file(const std::string& text) {
    cJSON* root = cJSON_Parse(text.c_str());
    if (!root || !cJSON_IsObject(root)) {
        cJSON_Delete(root);
        return -1;
    }
    const cJSON* counter = cJSON_GetObjectItemCaseSensitive(root, "counter");
    int result = cJSON_IsNumber(counter) ? counter->valueint : -1;
    for (int i = 0; result >= 0 && i < 64; i++) {
        char key[16];
        char expected[64];
        snprintf(key, sizeof(key), "key_%d", i);
        snprintf(expected, sizeof(expected), "%d-%d-%040d", result, i, 0);
        const cJSON* value = cJSON_GetObjectItemCaseSensitive(root, key);
        if (!cJSON_IsString(value) || std::string(value->valuestring) != expected) result = -1;
    }
    cJSON_Delete(root);
    return result;
}

TEST(SettingsInterruptedWrite, KilledWriterLeavesTheOldOrTheNewFile) {
    char pattern[] = "/tmp/dravik-kill-XXXXXX";
    const std::string root = mkdtemp(pattern);
    fs::create_directories(root + "/ext");
    fs::create_directories(root + "/bkp");
    const std::string settings = root + "/ext/settings.json";
    const unsigned seed = (unsigned)std::random_device()();
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> delay_us(30000, 250000);
    SCOPED_TRACE("seed " + std::to_string(seed));

    int last = 0;
    int advanced = 0;
    constexpr int kRounds = 100;
    for (int round = 0; round < kRounds; round++) {
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            execl(STORAGE_SETTINGS_WRITER, STORAGE_SETTINGS_WRITER, root.c_str(), (char*)nullptr);
            _exit(127);
        }
        std::this_thread::sleep_for(std::chrono::microseconds(delay_us(rng)));
        kill(pid, SIGKILL);
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFSIGNALED(status)) << "the writer stopped by itself, status " << status;
        if (!fs::exists(settings)) {
            ASSERT_EQ(last, 0) << "round " << round << ": the file vanished";
            continue;
        }
        const std::string text = harness_read_host_file(settings);
        ASSERT_FALSE(text.empty()) << "round " << round << ": empty file";
        if (text == "{}") {
            // Created by the first open, before the first rewrite.
            ASSERT_EQ(last, 0) << "round " << round << ": an older file came back";
            continue;
        }
        const int counter = check_file(text);
        ASSERT_GE(counter, 0) << "round " << round << ": torn file\n"
                              << harness_read_host_file(settings).substr(0, 200);
        ASSERT_GE(counter, last) << "round " << round << ": an older file came back";
        if (counter > last) advanced++;
        last = counter;
    }
    // The writer really rewrote the file across the kills.
    EXPECT_GT(advanced, kRounds / 2);
    EXPECT_GT(last, kRounds);
    fs::remove_all(root);
}

}  // namespace
