// The POSIX-style file layer for libraries.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "applications/services/storage/storage_posix.h"
#include "applications/services/storage/tests/storage_fixture.h"

namespace {

TEST(StoragePosix, DescriptorsAreTheLowestFreeNumbers) {
    StorageHarness harness;
    // Both opens create their files. The descriptors start at 0 and count up, so the first two are
    // 0 and 1.
    const int a = storage_posix_open("/ext/a.txt", STORAGE_POSIX_O_WRONLY | STORAGE_POSIX_O_CREAT);
    const int b = storage_posix_open("/ext/b.txt", STORAGE_POSIX_O_WRONLY | STORAGE_POSIX_O_CREAT);
    EXPECT_EQ(a, 0);
    EXPECT_EQ(b, 1);
    EXPECT_EQ(storage_posix_close(a), 0);
    // Descriptor 0 was freed by the close above, so the next open gets it back before 2.
    const int c = storage_posix_open("/ext/c.txt", STORAGE_POSIX_O_WRONLY | STORAGE_POSIX_O_CREAT);
    EXPECT_EQ(c, 0);
    // A missing file without O_CREAT, or a path with no volume, fails with -1.
    EXPECT_EQ(storage_posix_open("/ext/missing.txt", STORAGE_POSIX_O_RDONLY), -1);
    EXPECT_EQ(storage_posix_open("/nowhere/x", STORAGE_POSIX_O_RDONLY), -1);
    storage_posix_close(b);
    storage_posix_close(c);
    // isatty answers 0 for a descriptor number.
    EXPECT_EQ(storage_posix_isatty(0), 0);
}

TEST(StoragePosix, FlagsReadWriteSeekStat) {
    StorageHarness harness;
    // The file already holds 16 bytes. The 10 bytes written after the open, and the host check
    // further down, show that O_CREAT emptied it first.
    const std::string host = harness.ext_dir() + "/f.bin";
    harness_write_host_file(host, "previous content");
    // O_CREAT truncates an existing file.
    int fd = storage_posix_open("/ext/f.bin", STORAGE_POSIX_O_RDWR | STORAGE_POSIX_O_CREAT);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(storage_posix_write(fd, "0123456789", 10), 10);
    StoragePosixStat st;
    EXPECT_EQ(storage_posix_fstat(fd, &st), 0);
    EXPECT_EQ(st.st_size, 10);
    EXPECT_EQ(st.st_mode, 0x8000u);
    // Each row is an offset, a whence and the position lseek must return. Whence 0 counts from the
    // start and 1 from the current position: seeking 3 from the start gives 3, then 2 more gives
    // 5. An unknown whence of 9 is expected to return 0.
    const struct {
        int64_t pos;
        int whence;
        int64_t expected;
    } seeks[] = {
        {3, 0, 3}, {2, 1, 5}, {4, 2, 6}, {0, 2, 10}, {50, 2, 0}, {7, 9, 0},
    };
    for (const auto& s : seeks) {
        EXPECT_EQ(storage_posix_lseek(fd, s.pos, s.whence), s.expected)
            << s.pos << " whence " << s.whence;
    }
    storage_posix_lseek(fd, 6, 0);
    char buffer[8] = {};
    // From position 6 in the 10-byte file, only 4 bytes remain, so the 8-byte read returns 4. The
    // zero-filled buffer makes "6789" a terminated string.
    EXPECT_EQ(storage_posix_read(fd, buffer, sizeof(buffer)), 4);
    EXPECT_STREQ(buffer, "6789");
    EXPECT_EQ(storage_posix_close(fd), 0);
    EXPECT_EQ(harness_read_host_file(host), "0123456789");

    // O_TRUNC alone creates only a new file; O_APPEND appends.
    EXPECT_EQ(storage_posix_open("/ext/f.bin", STORAGE_POSIX_O_WRONLY | STORAGE_POSIX_O_TRUNC), -1);
    fd = storage_posix_open("/ext/f.bin", STORAGE_POSIX_O_WRONLY | STORAGE_POSIX_O_APPEND);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(storage_posix_write(fd, "!", 1), 1);
    storage_posix_close(fd);
    EXPECT_EQ(harness_read_host_file(host), "0123456789!");
    fd = storage_posix_open("/ext/f.bin", STORAGE_POSIX_O_RDONLY);
    // A write on a read-only descriptor returns 0 and leaves the file unchanged.
    EXPECT_EQ(storage_posix_write(fd, "x", 1), 0);
    storage_posix_close(fd);
}

// Threads open, write, read back and close descriptors at the same time: no two open files share
// a descriptor, every file holds what its own thread wrote, and every descriptor is free again
// at the end (the next open gets 0).
TEST(StoragePosix, ConcurrentOpenAndCloseKeepDescriptorsApart) {
    StorageHarness harness;
    constexpr int kThreads = 4;
    constexpr int kRounds = 40;
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; t++) {
        // Each thread has its own file, "t<N>.txt". If two threads ever shared a descriptor, one
        // of them would read back the other's text.
        threads.emplace_back([t, &failures] {
            for (int round = 0; round < kRounds; round++) {
                const std::string path = "/ext/t" + std::to_string(t) + ".txt";
                // The text carries the thread and the round, as in "2:17", so a read of an older
                // round would also fail the check.
                const std::string text = std::to_string(t) + ":" + std::to_string(round);
                // O_CREAT empties the file each round, so the read-back holds only this round's
                // text.
                const int fd =
                    storage_posix_open(path.c_str(), STORAGE_POSIX_O_RDWR | STORAGE_POSIX_O_CREAT);
                if (fd < 0) {
                    failures++;
                    continue;
                }
                char buffer[32] = {};
                // The read asks for one byte less than the buffer, so the zero-filled buffer stays
                // terminated for the comparison with text.
                if (storage_posix_write(fd, text.data(), text.size()) != (int64_t)text.size() ||
                    storage_posix_lseek(fd, 0, 0) != 0 ||
                    storage_posix_read(fd, buffer, sizeof(buffer) - 1) != (int64_t)text.size() ||
                    text != buffer) {
                    failures++;
                }
                // Closed on every path after a successful open, including a failed check, so the
                // final open sees every descriptor free.
                storage_posix_close(fd);
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(failures.load(), 0);
    // After all threads have joined, 0 is free again only if every descriptor opened by the
    // threads was released.
    const int fd =
        storage_posix_open("/ext/last.txt", STORAGE_POSIX_O_WRONLY | STORAGE_POSIX_O_CREAT);
    EXPECT_EQ(fd, 0);
    storage_posix_close(fd);
}

TEST(StoragePosixDeath, UnknownDescriptorCrashes) {
    // The threadsafe style runs the statement in a fresh process. The harness is built inside the
    // statement, so the child has its own service.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            StorageHarness harness;
            char c;
            storage_posix_read(7, &c, 1);
        },
        ::testing::ExitedWithCode(3), "");
}

}  // namespace
