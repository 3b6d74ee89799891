// A settings rewrite killed at any moment leaves the previous or the new file, never a torn or
// empty one. A helper process rewrites one file in a loop and is killed after a chosen number of
// its file events, so that the kills fall at every moment of a rewrite.
#include <cjson/cJSON.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <vector>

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

// The writer's file operations as the host sees them in the volume folder. Each watched event
// is a moment of a rewrite: the temporary file created, written, closed, renamed over the target.
class FolderEvents {
public:
    explicit FolderEvents(const std::string& dir) {
        fd_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        watch_ = fd_ < 0 ? -1 : inotify_add_watch(fd_, dir.c_str(), kMask);
    }
    ~FolderEvents() {
        if (fd_ >= 0) close(fd_);
    }
    bool ok() const { return fd_ >= 0 && watch_ >= 0; }

    // Waits until `count` events have arrived (bounded by `deadline`) and answers the kind of the
    // last one, or 0 when the deadline passed or `alive` turned false first.
    uint32_t wait(int count, std::chrono::steady_clock::time_point deadline,
                  const std::function<bool()>& alive) {
        uint32_t last = 0;
        while (count > 0) {
            if (std::chrono::steady_clock::now() >= deadline || !alive()) return 0;
            pollfd pfd = {fd_, POLLIN, 0};
            if (poll(&pfd, 1, 20) <= 0) continue;
            for (uint32_t mask : read_events()) {
                if (count > 0) {
                    last = mask & kMask;
                    count--;
                }
            }
        }
        return last;
    }
    // Drops what is queued (events of a writer that is gone).
    void drain() { read_events(); }

private:
    static constexpr uint32_t kMask = IN_CREATE | IN_MODIFY | IN_CLOSE_WRITE | IN_MOVED_TO;

    std::vector<uint32_t> read_events() {
        std::vector<uint32_t> masks;
        alignas(inotify_event) char buffer[4096];
        for (;;) {
            const ssize_t n = read(fd_, buffer, sizeof(buffer));
            if (n <= 0) break;
            for (ssize_t at = 0; at < n;) {
                const inotify_event* event = reinterpret_cast<const inotify_event*>(buffer + at);
                masks.push_back(event->mask);
                at += (ssize_t)(sizeof(inotify_event) + event->len);
            }
        }
        return masks;
    }

    int fd_ = -1;
    int watch_ = -1;
};

TEST(SettingsInterruptedWrite, KilledWriterLeavesTheOldOrTheNewFile) {
    char pattern[] = "/tmp/dravik-kill-XXXXXX";
    const std::string root = mkdtemp(pattern);
    fs::create_directories(root + "/ext");
    fs::create_directories(root + "/bkp");
    const std::string settings = root + "/ext/settings.json";
    FolderEvents events(root + "/ext");
    ASSERT_TRUE(events.ok());

    int last = 0;
    int advanced = 0;
    std::set<uint32_t> kill_moments;
    constexpr int kRounds = 100;
    for (int round = 0; round < kRounds; round++) {
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            execl(STORAGE_SETTINGS_WRITER, STORAGE_SETTINGS_WRITER, root.c_str(), (char*)nullptr);
            _exit(127);
        }
        // The kill lands after the n-th file event of this writer: n walks through every moment
        // of a rewrite (four events each) across many rewrites.
        const int moment = 1 + (round * 7) % 41;
        int status = 0;
        bool exited = false;
        const uint32_t kind =
            events.wait(moment, std::chrono::steady_clock::now() + std::chrono::seconds(60), [&] {
                exited = waitpid(pid, &status, WNOHANG) == pid;
                return !exited;
            });
        if (!exited) {
            kill(pid, SIGKILL);
            ASSERT_EQ(waitpid(pid, &status, 0), pid);
        }
        ASSERT_NE(kind, 0u) << "round " << round << ": no file event " << moment
                            << " from the writer, status " << status;
        ASSERT_TRUE(WIFSIGNALED(status)) << "the writer stopped by itself, status " << status;
        events.drain();
        kill_moments.insert(kind);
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
    // The kills fell at every kind of moment of a rewrite, and the writer really rewrote the
    // file across the kills.
    EXPECT_EQ(kill_moments,
              (std::set<uint32_t>{IN_CREATE, IN_MODIFY, IN_CLOSE_WRITE, IN_MOVED_TO}));
    EXPECT_GT(advanced, kRounds / 2);
    EXPECT_GT(last, kRounds);
    fs::remove_all(root);
}

}  // namespace
