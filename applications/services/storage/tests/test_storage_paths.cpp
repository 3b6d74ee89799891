// Path roots and confinement: whatever its text, no request reaches outside its volume folder.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "applications/services/storage/host_path.h"
#include "applications/services/storage/storage.h"
#include "applications/services/storage/tests/storage_fixture.h"

namespace fs = std::filesystem;

namespace {

TEST(StorageRoots, PathSelectsVolumeByItsFirstFourCharacters) {
    StorageHarness harness;
    Storage* storage = harness.storage();
    const struct {
        const char* path;
        FS_Error status;
    } cases[] = {
        {"/ext", FSE_OK},
        {"/ext/", FSE_OK},
        {"/bkp", FSE_OK},
        {"/extra", FSE_INVALID_NAME},
        {"/ext2", FSE_INVALID_NAME},
        {"/bkpx/a", FSE_INVALID_NAME},
        {"/", FSE_INVALID_NAME},
        {"", FSE_INVALID_NAME},
        {"ext/a", FSE_INVALID_NAME},
        {"/EXT", FSE_INVALID_NAME},
        {"/tmp", FSE_INVALID_NAME},
        {"/etc/passwd", FSE_INVALID_NAME},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(storage_sd_status(storage, c.path), c.status) << c.path;
    }
    FileInfo info;
    EXPECT_EQ(storage_common_stat(storage, "/ext", &info), FSE_OK);
    EXPECT_TRUE(file_info_is_dir(&info));
    EXPECT_EQ(storage_common_stat(storage, "/extra", &info), FSE_INVALID_NAME);
}

// A folder and a file outside the volumes that no request may reach.
struct Outside {
    std::string dir;
    std::string secret;
    Outside() {
        char pattern[] = "/tmp/dravik-outside-XXXXXX";
        dir = mkdtemp(pattern);
        secret = dir + "/secret.txt";
        harness_write_host_file(secret, "secret");
    }
    ~Outside() { fs::remove_all(dir); }
    bool untouched() const {
        return harness_read_host_file(secret) == "secret" &&
               std::distance(fs::directory_iterator(dir), fs::directory_iterator()) == 1;
    }
};

class StorageConfinement : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override { host_path_force_walk(GetParam()); }
    void TearDown() override { host_path_force_walk(false); }
};

// Every operation on each hostile path: the answer is the expected error and nothing outside
// changes.
TEST_P(StorageConfinement, HostilePathsAreRefused) {
    Outside outside;
    StorageHarness harness;
    Storage* storage = harness.storage();
    const std::string ext = harness.ext_dir();
    // Links planted in the folder by someone with host access.
    fs::create_directory_symlink(outside.dir, ext + "/link_dir");
    fs::create_symlink(outside.secret, ext + "/link_file");
    fs::create_symlink(outside.dir + "/new.txt", ext + "/dangling");
    fs::create_directory(ext + "/sub");
    fs::create_directory_symlink("..", ext + "/sub/up");
    ASSERT_EQ(link(outside.secret.c_str(), (ext + "/hard").c_str()), 0);

    const std::string long_name(256, 'a');
    const std::string outside_in_volume = "/ext" + outside.secret;  // a host path, taken as a name
    const struct {
        std::string path;
        FS_Error error;
    } cases[] = {
        {"/ext/../bkp/x.txt", FSE_INVALID_NAME},
        {"/ext/..", FSE_INVALID_NAME},
        {"/ext/sub/../../x.txt", FSE_INVALID_NAME},
        {"/ext/./x.txt", FSE_INVALID_NAME},
        {"/ext/" + long_name, FSE_INVALID_NAME},
        {"/ext/sub/" + long_name + "/x", FSE_INVALID_NAME},
        {"/ext/a:b", FSE_INVALID_NAME},
        {"/ext/a*b", FSE_INVALID_NAME},
        {"/ext/a\\..\\b", FSE_INVALID_NAME},
        {"/ext/a\x01", FSE_INVALID_NAME},
        {"/ext/...", FSE_INVALID_NAME},
        {"/ext/link_dir/secret.txt", FSE_DENIED},
        {"/ext/link_dir/new.txt", FSE_DENIED},
        {"/ext/link_file", FSE_DENIED},
        {"/ext/dangling", FSE_DENIED},
        {"/ext/sub/up/bkp/x", FSE_DENIED},
        {"/ext/hard", FSE_DENIED},
        {"/ext/.~vol.label", FSE_DENIED},
        {"/../etc/passwd", FSE_INVALID_NAME},
        {outside.secret, FSE_INVALID_NAME},
    };
    for (const auto& c : cases) {
        const char* path = c.path.c_str();
        SCOPED_TRACE(c.path);
        File* file = storage_file_alloc(storage);
        EXPECT_FALSE(storage_file_open(file, path, FSAM_READ_WRITE, FSOM_OPEN_ALWAYS));
        EXPECT_EQ(storage_file_get_error(file), c.error);
        storage_file_close(file);
        EXPECT_FALSE(storage_file_open(file, path, FSAM_WRITE, FSOM_CREATE_ALWAYS));
        EXPECT_EQ(storage_file_get_error(file), c.error);
        storage_file_close(file);
        EXPECT_FALSE(storage_dir_open(file, path));
        storage_dir_close(file);
        storage_file_free(file);
        EXPECT_EQ(storage_common_mkdir(storage, path), c.error);
        EXPECT_EQ(storage_common_remove(storage, path), c.error);
        FileInfo info;
        EXPECT_EQ(storage_common_stat(storage, path, &info), c.error);
    }
    // A host path under /ext is a name inside the volume: it is simply not there.
    File* file = storage_file_alloc(storage);
    EXPECT_FALSE(storage_file_open(file, outside_in_volume.c_str(), FSAM_READ, FSOM_OPEN_EXISTING));
    EXPECT_EQ(storage_file_get_error(file), FSE_NOT_EXIST);
    storage_file_free(file);
    EXPECT_TRUE(outside.untouched());
    EXPECT_TRUE(fs::is_symlink(ext + "/link_dir"));
    EXPECT_EQ(harness_read_host_file(harness.bkp_dir() + "/x.txt"), "");
    EXPECT_FALSE(fs::exists(harness.bkp_dir() + "/x.txt"));
}

TEST_P(StorageConfinement, ValidNamesWork) {
    StorageHarness harness;
    Storage* storage = harness.storage();
    const std::string longest(255, 'b');
    const struct {
        std::string path;
        std::string host;  // where it lands inside the volume
    } cases[] = {
        {"/ext/" + longest, longest},   {"/ext//double//slash.txt", "double/slash.txt"},
        {"/ext/trailing.", "trailing"}, {"/ext/with space.txt", "with space.txt"},
        {"/ext/..hidden", "..hidden"},  {"/ext/ünïcode.txt", "ünïcode.txt"},
    };
    ASSERT_EQ(storage_common_mkdir(storage, "/ext/double"), FSE_OK);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        File* file = storage_file_alloc(storage);
        ASSERT_TRUE(storage_file_open(file, c.path.c_str(), FSAM_WRITE, FSOM_CREATE_NEW));
        EXPECT_EQ(storage_file_write(file, "x", 1), 1u);
        storage_file_free(file);
        EXPECT_EQ(harness_read_host_file(harness.ext_dir() + "/" + c.host), "x");
    }
}

INSTANTIATE_TEST_SUITE_P(Resolution, StorageConfinement, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? std::string("Walk") : std::string("Openat2");
                         });

TEST(StorageConfinement, ListingsShowOnlyFilesAndFolders) {
    Outside outside;
    StorageHarness harness;
    const std::string ext = harness.ext_dir();
    fs::create_directory_symlink(outside.dir, ext + "/link_dir");
    harness_write_host_file(ext + "/plain.txt", "1234");
    harness_write_host_file(ext + "/bad:name", "x");
    fs::create_directory(ext + "/folder");
    mkfifo((ext + "/fifo").c_str(), 0644);
    File* dir = storage_file_alloc(harness.storage());
    ASSERT_TRUE(storage_dir_open(dir, "/ext"));
    std::set<std::string> names;
    char name[256];
    FileInfo info;
    while (storage_dir_read(dir, &info, name, sizeof(name))) names.insert(name);
    EXPECT_EQ(storage_file_get_error(dir), FSE_NOT_EXIST);
    storage_file_free(dir);
    EXPECT_EQ(names, (std::set<std::string>{"plain.txt", "folder"}));
}

}  // namespace
