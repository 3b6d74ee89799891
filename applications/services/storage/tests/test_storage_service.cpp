// Service behaviours: the open-file registry, aliases, the backup volume, volume requests,
// events and timestamps, compound operations.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "applications/services/storage/storage.h"
#include "applications/services/storage/tests/storage_fixture.h"
#include "mirt/core/kernel.h"
#include "mirt/core/pubsub.h"

namespace fs = std::filesystem;

namespace {

class StorageService : public ::testing::Test {
protected:
    // Each test starts a fresh service. host() points into the host folder behind /ext.
    StorageHarness harness;
    Storage* storage = harness.storage();
    std::string host(const std::string& name) { return harness.ext_dir() + "/" + name; }

    // Writes a whole file through the service, replacing any old content at close.
    bool write_file(const char* path, const std::string& content) {
        File* file = storage_file_alloc(storage);
        bool ok = storage_file_open(file, path, FSAM_WRITE, FSOM_CREATE_ALWAYS) &&
                  storage_file_write(file, content.data(), content.size()) == content.size();
        // The close comes first in the expression so it runs even when the open or the write
        // failed. The result is true only if all three steps succeeded.
        ok = storage_file_close(file) && ok;
        storage_file_free(file);
        return ok;
    }
};

TEST_F(StorageService, SecondOpenOfAPathWaitsForTheFirstClose) {
    File* first = storage_file_alloc(storage);
    ASSERT_TRUE(storage_file_open(first, "/ext/shared.txt", FSAM_WRITE, FSOM_CREATE_NEW));
    std::atomic<bool> opened{false};
    std::atomic<bool> result{false};
    // This thread's open of the same path must block until first is closed. opened records when
    // the call returned, and result records what it returned.
    std::thread second([&] {
        File* file = storage_file_alloc(storage);
        result = storage_file_open(file, "/ext/shared.txt", FSAM_READ, FSOM_OPEN_EXISTING);
        opened = true;
        storage_file_free(file);
    });
    // Other closes do not let it through while the path stays open.
    File* other = storage_file_alloc(storage);
    // Opening and closing other paths wakes no waiter for shared.txt.
    for (int i = 0; i < 5; i++) {
        ASSERT_TRUE(storage_file_open(other, "/ext/other.txt", FSAM_WRITE, FSOM_OPEN_ALWAYS));
        storage_file_close(other);
    }
    storage_file_free(other);
    // The 50 ms pause only shows that the second open has not returned within that time.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(opened.load());
    // The same path on the other volume is another file.
    File* backup = storage_file_alloc(storage);
    // The same name under /bkp is not held by the /ext registry entry. The open fails at once with
    // FSE_NOT_EXIST instead of waiting.
    EXPECT_FALSE(storage_file_open(backup, "/bkp/shared.txt", FSAM_READ, FSOM_OPEN_EXISTING));
    EXPECT_EQ(storage_file_get_error(backup), FSE_NOT_EXIST);
    storage_file_free(backup);
    // Closing first releases the path. The waiting open then succeeds, and join returns.
    EXPECT_TRUE(storage_file_close(first));
    second.join();
    EXPECT_TRUE(opened.load());
    EXPECT_TRUE(result.load());
    storage_file_free(first);
}

TEST_F(StorageService, OpenWithoutWaitRefusesAPathOpenElsewhere) {
    ASSERT_TRUE(write_file("/ext/held.txt", "x"));
    File* first = storage_file_alloc(storage);
    File* second = storage_file_alloc(storage);
    ASSERT_TRUE(storage_file_open(first, "/ext/held.txt", FSAM_READ, FSOM_OPEN_EXISTING));
    // Answered at once on this thread, which is the only one that could close `first`.
    EXPECT_FALSE(storage_file_open_nowait(second, "/ext/held.txt", FSAM_READ, FSOM_OPEN_EXISTING));
    EXPECT_EQ(storage_file_get_error(second), FSE_ALREADY_OPEN);
    EXPECT_TRUE(storage_file_close(first));
    // Once first is closed, the same handle can open the path without waiting.
    EXPECT_TRUE(storage_file_open_nowait(second, "/ext/held.txt", FSAM_READ, FSOM_OPEN_EXISTING));
    storage_file_free(second);
    storage_file_free(first);
}

TEST_F(StorageService, OpenPathsCannotBeRemoved) {
    ASSERT_TRUE(write_file("/ext/busy.txt", "x"));
    ASSERT_EQ(storage_common_mkdir(storage, "/ext/folder"), FSE_OK);
    File* file = storage_file_alloc(storage);
    File* dir = storage_file_alloc(storage);
    ASSERT_TRUE(storage_file_open(file, "/ext/busy.txt", FSAM_READ, FSOM_OPEN_EXISTING));
    ASSERT_TRUE(storage_dir_open(dir, "/ext/folder"));
    // Both an open file and an open folder block their removal with FSE_ALREADY_OPEN.
    EXPECT_EQ(storage_common_remove(storage, "/ext/busy.txt"), FSE_ALREADY_OPEN);
    EXPECT_EQ(storage_common_remove(storage, "/ext/folder"), FSE_ALREADY_OPEN);
    // Freeing the handles releases both paths, and the removals then succeed.
    storage_file_free(file);
    storage_file_free(dir);
    EXPECT_EQ(storage_common_remove(storage, "/ext/busy.txt"), FSE_OK);
    EXPECT_EQ(storage_common_remove(storage, "/ext/folder"), FSE_OK);
    EXPECT_FALSE(fs::exists(host("busy.txt")));
}

TEST_F(StorageService, DataAndAssetsAliasesFollowTheCallersAppid) {
    const struct {
        const char* appid;
        const char* content;
    } callers[] = {{"sntp", "time"}, {"vesk_timer", "timer"}};
    for (const auto& caller : callers) {
        // "/data" resolves to apps_data/<appid> on /ext, and the missing folders are made on the
        // way. The same path therefore gives two separate files for two callers.
        harness_run_as(caller.appid, [&] {
            EXPECT_TRUE(write_file("/data/settings.json", caller.content));
            EXPECT_TRUE(storage_dir_exists(storage, "/data"));
        });
    }
    for (const auto& caller : callers) {
        EXPECT_EQ(harness_read_host_file(
                      host(std::string("apps_data/") + caller.appid + "/settings.json")),
                  caller.content);
    }
    // A caller without a thread object is "system"; the prefix test is plain ("/database").
    EXPECT_TRUE(write_file("/data/x.txt", "sys"));
    EXPECT_EQ(harness_read_host_file(host("apps_data/system/x.txt")), "sys");
    harness_run_as("sntp", [&] { EXPECT_TRUE(write_file("/database", "db")); });
    EXPECT_EQ(harness_read_host_file(host("apps_data/sntpbase")), "db");
    // Assets: no folders are created on the way.
    fs::create_directories(host("apps_assets/vesk/images"));
    harness_write_host_file(host("apps_assets/vesk/images/logo.bin"), "logo");
    // "/assets" resolves to apps_assets/<appid>. mkdir works under it only while that app's folder
    // exists.
    harness_run_as("vesk", [&] {
        EXPECT_TRUE(storage_file_exists(storage, "/assets/images/logo.bin"));
        EXPECT_EQ(storage_common_mkdir(storage, "/assets/sounds"), FSE_OK);
    });
    // For "clock" there is no apps_assets/clock. The file is not found, mkdir fails with
    // FSE_NOT_EXIST, and the check after the block shows no folder was created for it.
    harness_run_as("clock", [&] {
        EXPECT_FALSE(storage_file_exists(storage, "/assets/images/logo.bin"));
        EXPECT_EQ(storage_common_mkdir(storage, "/assets/sounds"), FSE_NOT_EXIST);
    });
    EXPECT_FALSE(fs::exists(host("apps_assets/clock")));
}

TEST_F(StorageService, BackupVolumeIsReadOnlyUntilUnlocked) {
    harness_write_host_file(harness.bkp_dir() + "/crypto_backup.bin", "keys");
    bool read_only = false;
    // The fs_info out-pointers are optional. Only read_only is asked for here.
    EXPECT_EQ(storage_common_fs_info(storage, "/bkp", nullptr, nullptr, &read_only), FSE_OK);
    EXPECT_TRUE(read_only);
    File* file = storage_file_alloc(storage);
    // Only reads of existing files open. Writes, appends and creations are denied, including a
    // read with FSOM_OPEN_ALWAYS on a missing file, since that open would create it.
    const struct {
        FS_AccessMode access;
        FS_OpenMode mode;
        const char* path;
        bool opens;
    } opens[] = {
        {FSAM_READ, FSOM_OPEN_EXISTING, "/bkp/crypto_backup.bin", true},
        {FSAM_READ, FSOM_OPEN_ALWAYS, "/bkp/crypto_backup.bin", true},
        {FSAM_WRITE, FSOM_OPEN_EXISTING, "/bkp/crypto_backup.bin", false},
        {FSAM_READ_WRITE, FSOM_OPEN_APPEND, "/bkp/crypto_backup.bin", false},
        {FSAM_WRITE, FSOM_CREATE_ALWAYS, "/bkp/new.bin", false},
        {FSAM_READ, FSOM_OPEN_ALWAYS, "/bkp/new.bin", false},
    };
    for (const auto& c : opens) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(storage_file_open(file, c.path, c.access, c.mode), c.opens);
        if (!c.opens) {
            EXPECT_EQ(storage_file_get_error(file), FSE_DENIED);
        }
        // Closed after every row, so the next open starts from a closed handle even when this one
        // failed.
        storage_file_close(file);
    }
    EXPECT_EQ(storage_common_mkdir(storage, "/bkp/recovery"), FSE_DENIED);
    EXPECT_EQ(storage_common_remove(storage, "/bkp/crypto_backup.bin"), FSE_DENIED);
    // Formatting /bkp is denied, and so is making a filesystem on the whole medium "/", while the
    // backup volume is locked.
    EXPECT_EQ(storage_sd_format(storage, "/bkp"), FSE_DENIED);
    EXPECT_EQ(storage_sd_make_filesystem(storage, "/"), FSE_DENIED);
    EXPECT_FALSE(fs::exists(harness.bkp_dir() + "/new.bin"));

    // After unlocking, the same volume accepts new folders and appends.
    storage_backup_set_readonly(storage, false);
    EXPECT_EQ(storage_common_mkdir(storage, "/bkp/recovery"), FSE_OK);
    ASSERT_TRUE(storage_file_open(file, "/bkp/crypto_backup.bin", FSAM_WRITE, FSOM_OPEN_APPEND));
    EXPECT_EQ(storage_file_write(file, "+", 1), 1u);
    storage_file_free(file);
    EXPECT_EQ(harness_read_host_file(harness.bkp_dir() + "/crypto_backup.bin"), "keys+");
    // A restart checks /bkp again and locks it.
    harness.restart();
    EXPECT_EQ(storage_common_mkdir(harness.storage(), "/bkp/again"), FSE_DENIED);
}

TEST(StorageStartup, OversizedBackupLeavesBothVolumesUnmounted) {
    const struct {
        uint64_t bkp_size;
        FS_Error status;
    } cases[] = {
        {537919487ull / 4096 * 4096, FSE_OK},
        {600ull << 20, FSE_NOT_READY},
    };
    for (const auto& c : cases) {
        StorageHarnessOptions options;
        options.bkp_size_limit = c.bkp_size;
        StorageHarness harness(options);
        EXPECT_EQ(storage_sd_status(harness.storage(), "/bkp"), c.status);
        EXPECT_EQ(storage_sd_status(harness.storage(), "/ext"), c.status);
        FileInfo info;
        EXPECT_EQ(storage_common_stat(harness.storage(), "/ext", &info), c.status);
    }
}

TEST(StorageStartup, MissingVolumeFolderLeavesTheServiceRunning) {
    StorageHarness harness;
    harness.restart();
    // With the /bkp folder gone, the restarted service keeps running, but both volumes report
    // FSE_NOT_READY and opens fail with that error.
    fs::remove_all(harness.bkp_dir());
    harness.restart();
    EXPECT_EQ(storage_sd_status(harness.storage(), "/bkp"), FSE_NOT_READY);
    EXPECT_EQ(storage_sd_status(harness.storage(), "/ext"), FSE_NOT_READY);
    File* file = storage_file_alloc(harness.storage());
    EXPECT_FALSE(storage_file_open(file, "/ext/a", FSAM_WRITE, FSOM_CREATE_ALWAYS));
    EXPECT_EQ(storage_file_get_error(file), FSE_NOT_READY);
    storage_file_free(file);
    // Puts the folder back before the harness goes out of scope.
    fs::create_directory(harness.bkp_dir());
}

TEST(StorageFullVolume, WritesStopAtTheLimit) {
    StorageHarnessOptions options;
    options.ext_size_limit = 64 * 1024;
    StorageHarness harness(options);
    Storage* storage = harness.storage();
    uint64_t total = 0;
    uint64_t free_space = 0;
    ASSERT_EQ(storage_common_fs_info(storage, "/ext", &total, &free_space, nullptr), FSE_OK);
    EXPECT_EQ(total, 64u * 1024);
    const std::vector<uint8_t> block(10000, 0x5A);
    File* file = storage_file_alloc(storage);
    ASSERT_TRUE(storage_file_open(file, "/ext/fill.bin", FSAM_WRITE, FSOM_OPEN_ALWAYS));
    size_t written = 0;
    // Ten blocks of 10000 bytes would exceed the 64 KiB volume. Each write takes only what fits.
    for (int i = 0; i < 10; i++) written += storage_file_write(file, block.data(), block.size());
    // The volume took what fitted, in whole clusters; the short write is not an error.
    EXPECT_LT(written, 100000u);
    // The volume counts space in 4096-byte clusters, so the total written lands at no less than 64
    // KiB minus two clusters: 57344 bytes.
    EXPECT_GE(written, 64u * 1024 - 2 * 4096);
    // A short write leaves the error at FSE_OK. Only the next write, which returns 0, shows the
    // volume is full.
    EXPECT_EQ(storage_file_get_error(file), FSE_OK);
    EXPECT_EQ(storage_file_write(file, block.data(), 1), 0u);
    storage_file_free(file);
    ASSERT_EQ(storage_common_fs_info(storage, "/ext", nullptr, &free_space, nullptr), FSE_OK);
    EXPECT_LT(free_space, 4096u);
    // With less than one cluster free, even a new folder is denied.
    EXPECT_EQ(storage_common_mkdir(storage, "/ext/more"), FSE_DENIED);
    // A settings rewrite that does not fit keeps the old file.
    EXPECT_EQ(storage_common_remove(storage, "/ext/fill.bin"), FSE_OK);
    ASSERT_EQ(storage_common_fs_info(storage, "/ext", nullptr, &free_space, nullptr), FSE_OK);
    EXPECT_GE(free_space, 60u * 1024);
    harness_write_host_file(harness.ext_dir() + "/keep.json", "{\"a\":1}");
    // keep.json was written on the host, behind the service. Only the next mount counts its size.
    harness.restart();  // the usage is measured at mount
    storage = harness.storage();
    ASSERT_TRUE(storage_file_open(file = storage_file_alloc(storage), "/ext/big.bin", FSAM_WRITE,
                                  FSOM_CREATE_NEW));
    const std::vector<uint8_t> most(56 * 1024, 1);
    // 56 KiB still fits next to keep.json.
    EXPECT_EQ(storage_file_write(file, most.data(), most.size()), most.size());
    storage_file_free(file);
    ASSERT_TRUE(storage_file_open(file = storage_file_alloc(storage), "/ext/keep.json", FSAM_WRITE,
                                  FSOM_CREATE_ALWAYS));
    // The CREATE_ALWAYS rewrite cannot fit 10000 bytes. The write is short and the close reports
    // failure. Because the replacement happens only at close, the host file keeps its old content.
    EXPECT_LT(storage_file_write(file, block.data(), block.size()), block.size());
    EXPECT_FALSE(storage_file_close(file));
    storage_file_free(file);
    EXPECT_EQ(harness_read_host_file(harness.ext_dir() + "/keep.json"), "{\"a\":1}");
}

TEST_F(StorageService, FormatEmptiesTheVolumeAndLabelsIt) {
    ASSERT_TRUE(write_file("/ext/a.txt", "a"));
    ASSERT_EQ(storage_common_mkdir(storage, "/ext/dir"), FSE_OK);
    ASSERT_TRUE(write_file("/ext/dir/b.txt", "b"));
    // Formatting removes files and folders alike, keeps the volume mounted, and sets its label.
    EXPECT_EQ(storage_sd_format(storage, "/ext"), FSE_OK);
    EXPECT_EQ(storage_sd_status(storage, "/ext"), FSE_OK);
    EXPECT_FALSE(storage_common_exists(storage, "/ext/a.txt"));
    EXPECT_FALSE(storage_common_exists(storage, "/ext/dir"));
    SDInfo info;
    ASSERT_EQ(storage_sd_info(storage, "/ext", &info), FSE_OK);
    EXPECT_STREQ(info.label, "Tarvo SD");
    EXPECT_EQ(storage_sd_format(storage, "/nowhere"), FSE_INVALID_NAME);
}

TEST_F(StorageService, InfoOfAVolume) {
    SDInfo info;
    ASSERT_EQ(storage_sd_info(storage, "/bkp", &info), FSE_OK);
    EXPECT_EQ(info.sector_size, 512);
    EXPECT_EQ(info.cluster_size, 8);
    EXPECT_EQ(info.fs_type, FST_EXFAT);
    EXPECT_EQ(info.kb_total, 256u * 1024);
    EXPECT_LE(info.kb_free, info.kb_total);
    EXPECT_STREQ(info.label, "Tarvo SD");
    EXPECT_STREQ(info.product_name, "SIMMC");
    // An alias is resolved to its volume first, so "/data" reports the /ext volume's info.
    EXPECT_EQ(storage_sd_info(storage, "/data", &info), FSE_OK);  // the alias lies on /ext
    EXPECT_EQ(storage_sd_info(storage, "/x", &info), FSE_INVALID_NAME);
}

TEST_F(StorageService, MakeFilesystemWantsTheWholeMedium) {
    storage_backup_set_readonly(storage, false);
    ASSERT_TRUE(write_file("/ext/a.txt", "a"));
    // Only "/" names the whole medium. "/ext" is refused, and its files stay.
    EXPECT_EQ(storage_sd_make_filesystem(storage, "/ext"), FSE_INVALID_NAME);
    EXPECT_TRUE(fs::exists(host("a.txt")));
    // The backup lock was lifted at the start of the test, because a locked /bkp denies "/".
    EXPECT_EQ(storage_sd_make_filesystem(storage, "/"), FSE_OK);
    // Unmounted until the next start; then empty and without a label.
    EXPECT_EQ(storage_sd_status(storage, "/ext"), FSE_NOT_READY);
    EXPECT_EQ(storage_sd_status(storage, "/bkp"), FSE_NOT_READY);
    harness.restart();
    EXPECT_EQ(storage_sd_status(harness.storage(), "/ext"), FSE_OK);
    EXPECT_FALSE(fs::exists(host("a.txt")));
    SDInfo info;
    ASSERT_EQ(storage_sd_info(harness.storage(), "/ext", &info), FSE_OK);
    EXPECT_STREQ(info.label, "");
}

TEST_F(StorageService, CloseEventsAndTimestamps) {
    struct Events {
        std::atomic<int> file{0};
        std::atomic<int> dir{0};
    } events;
    // The callback has no captures, so it converts to a plain function pointer. It counts only
    // close events, through the context pointer.
    MirtPubSubSubscription* subscription = mirt_pubsub_subscribe(
        storage_get_pubsub(storage),
        [](const void* message, void* context) {
            Events* seen = static_cast<Events*>(context);
            const StorageEvent* event = static_cast<const StorageEvent*>(message);
            if (event->type == StorageEventTypeFileClose) seen->file++;
            if (event->type == StorageEventTypeDirClose) seen->dir++;
        },
        &events);
    uint32_t before = 0;
    ASSERT_EQ(storage_common_timestamp(storage, "/ext", &before), FSE_OK);
    // One written file gives one file-close event.
    ASSERT_TRUE(write_file("/ext/t.txt", "t"));
    File* dir = storage_file_alloc(storage);
    ASSERT_TRUE(storage_dir_open(dir, "/ext"));
    // Freeing an open folder handle closes it and publishes one folder-close event.
    storage_file_free(dir);
    // Unsubscribing before the checks keeps any later events out of the counts.
    mirt_pubsub_unsubscribe(storage_get_pubsub(storage), subscription);
    EXPECT_EQ(events.file.load(), 1);
    EXPECT_EQ(events.dir.load(), 1);
    uint32_t after = 0;
    // A timestamp can be taken for any path on the volume, even one that names no file. A path
    // with no volume is refused.
    ASSERT_EQ(storage_common_timestamp(storage, "/ext/anything", &after), FSE_OK);
    EXPECT_GE(after, before);
    EXPECT_GT(after, 1700000000u);
    EXPECT_EQ(storage_common_timestamp(storage, "/usb", &after), FSE_INVALID_NAME);
}

TEST_F(StorageService, DirectoryReadsToTheEnd) {
    ASSERT_EQ(storage_common_mkdir(storage, "/ext/d"), FSE_OK);
    ASSERT_TRUE(write_file("/ext/d/one.txt", "1"));
    ASSERT_TRUE(write_file("/ext/d/two.txt", "22"));
    File* dir = storage_file_alloc(storage);
    ASSERT_TRUE(storage_dir_open(dir, "/ext/d"));
    uint64_t sizes = 0;
    int count = 0;
    FileInfo info;
    char name[4];  // truncated names keep their terminator
    // Each name is cut to 3 characters plus its terminator, so "one.txt" and "two.txt" both read
    // back as 3-letter names. The sizes add up to 1 + 2 = 3.
    while (storage_dir_read(dir, &info, name, sizeof(name))) {
        sizes += info.size;
        count++;
        EXPECT_EQ(strlen(name), 3u);
    }
    EXPECT_EQ(count, 2);
    EXPECT_EQ(sizes, 3u);
    // The read that finds no more entries returns false and leaves FSE_NOT_EXIST on the handle.
    EXPECT_EQ(storage_file_get_error(dir), FSE_NOT_EXIST);
    EXPECT_TRUE(storage_dir_close(dir));
    // A file cannot be opened as a folder. The open fails with FSE_NOT_EXIST.
    EXPECT_FALSE(storage_dir_open(dir, "/ext/d/one.txt"));
    EXPECT_EQ(storage_file_get_error(dir), FSE_NOT_EXIST);
    storage_file_free(dir);
}

TEST_F(StorageService, EquivalentPaths) {
    // Runs as "web_server" so that "/data" resolves to apps_data/web_server. Letter case and a
    // trailing slash do not matter. A different volume, a longer name, or a root with no volume
    // makes two paths differ, even when the strings are identical.
    harness_run_as("web_server", [&] {
        const struct {
            const char* a;
            const char* b;
            bool same;
        } cases[] = {
            {"/ext/A/b.txt", "/ext/a/B.TXT", true},
            {"/ext/dir/", "/ext/dir", true},
            {"/data/x", "/ext/apps_data/web_server/x", true},
            {"/ext/a", "/bkp/a", false},
            {"/ext/a", "/ext/ab", false},
            {"/nowhere/a", "/nowhere/a", false},
        };
        for (const auto& c : cases) {
            EXPECT_EQ(storage_common_equivalent_path(storage, c.a, c.b), c.same)
                << c.a << " " << c.b;
        }
    });
}

TEST_F(StorageService, CopyRenameAndRecursiveRemove) {
    ASSERT_EQ(storage_common_mkdir(storage, "/ext/src"), FSE_OK);
    ASSERT_EQ(storage_common_mkdir(storage, "/ext/src/sub"), FSE_OK);
    ASSERT_TRUE(write_file("/ext/src/a.txt", "aaa"));
    ASSERT_TRUE(write_file("/ext/src/sub/b.txt", "bbb"));
    ASSERT_TRUE(write_file("/ext/other.txt", "other"));

    // A copy onto an existing file fails with FSE_EXIST and leaves the target's content untouched.
    EXPECT_EQ(storage_common_copy(storage, "/ext/src/a.txt", "/ext/other.txt"), FSE_EXIST);
    EXPECT_EQ(harness_read_host_file(host("other.txt")), "other");
    // Copying a folder copies its whole tree, subfolders included.
    EXPECT_EQ(storage_common_copy(storage, "/ext/src", "/ext/copy"), FSE_OK);
    EXPECT_EQ(harness_read_host_file(host("copy/sub/b.txt")), "bbb");
    EXPECT_EQ(harness_read_host_file(host("copy/a.txt")), "aaa");

    // Rename onto an existing file replaces it; in other letter case it is a no-op.
    EXPECT_EQ(storage_common_rename(storage, "/ext/copy/a.txt", "/ext/other.txt"), FSE_OK);
    EXPECT_EQ(harness_read_host_file(host("other.txt")), "aaa");
    EXPECT_FALSE(fs::exists(host("copy/a.txt")));
    // A rename that only changes letter case succeeds but leaves the lowercase host name in place.
    EXPECT_EQ(storage_common_rename(storage, "/ext/other.txt", "/ext/OTHER.txt"), FSE_OK);
    EXPECT_TRUE(fs::exists(host("other.txt")));
    EXPECT_FALSE(fs::exists(host("OTHER.txt")));
    // A missing source, and a folder renamed onto an existing file, both fail with
    // FSE_INVALID_NAME.
    EXPECT_EQ(storage_common_rename(storage, "/ext/missing", "/ext/x"), FSE_INVALID_NAME);
    EXPECT_EQ(storage_common_rename(storage, "/ext/copy", "/ext/other.txt"), FSE_INVALID_NAME);
    EXPECT_EQ(storage_common_rename(storage, "/ext/copy", "/ext/moved"), FSE_OK);
    EXPECT_EQ(harness_read_host_file(host("moved/sub/b.txt")), "bbb");
    EXPECT_FALSE(fs::exists(host("copy")));

    EXPECT_TRUE(storage_simply_remove_recursive(storage, "/ext/src"));
    EXPECT_FALSE(fs::exists(host("src")));
    // The simple helpers count an already reached goal as success: removing a missing path, or
    // making a folder that exists.
    EXPECT_TRUE(storage_simply_remove(storage, "/ext/never"));
    EXPECT_TRUE(storage_simply_mkdir(storage, "/ext/moved"));

    // An entry that cannot go ends the walk with a failure.
    File* busy = storage_file_alloc(storage);
    ASSERT_TRUE(storage_file_open(busy, "/ext/moved/sub/b.txt", FSAM_READ, FSOM_OPEN_EXISTING));
    // The open file stops the recursive remove, which reports failure, and that file stays on the
    // host. Once the handle is freed, the same remove succeeds.
    EXPECT_FALSE(storage_simply_remove_recursive(storage, "/ext/moved"));
    storage_file_free(busy);
    EXPECT_TRUE(fs::exists(host("moved/sub/b.txt")));
    EXPECT_TRUE(storage_simply_remove_recursive(storage, "/ext/moved"));
}

TEST_F(StorageService, NextFreeFileName) {
    char name[64];
    // With no "shot.png" present, the result is the bare base name, without a number or extension.
    storage_get_next_filename(storage, "/ext", "shot", ".png", name, sizeof(name));
    EXPECT_STREQ(name, "shot");
    ASSERT_TRUE(write_file("/ext/shot.png", ""));
    ASSERT_TRUE(write_file("/ext/shot1.png", ""));
    // "shot.png" and "shot1.png" exist, so the next free number is 2.
    storage_get_next_filename(storage, "/ext", "shot", ".png", name, sizeof(name));
    EXPECT_STREQ(name, "shot2");
    // No room for a number: the name stays as it is.
    storage_get_next_filename(storage, "/ext", "shot", ".png", name, 4);
    EXPECT_STREQ(name, "shot");
}

}  // namespace
