// Path roots: a path selects its volume by its first four characters; refused paths answer the
// volume's error.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "applications/services/storage/storage.h"
#include "applications/services/storage/tests/storage_fixture.h"

namespace fs = std::filesystem;

namespace {

TEST(StorageRoots, PathSelectsVolumeByItsFirstFourCharacters) {
    StorageHarness harness;
    Storage* storage = harness.storage();
    // Only exactly "/ext" or "/bkp", followed by the end or a '/', selects a volume. A longer
    // first name such as "/extra" or "/ext2", another letter case, a relative path, "/" alone and
    // the empty string are all refused with FSE_INVALID_NAME.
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
    // A volume root resolves to a folder, and stat fills info with it. A path refused by its
    // prefix gets the same FSE_INVALID_NAME from stat as from status.
    EXPECT_EQ(storage_common_stat(storage, "/ext", &info), FSE_OK);
    EXPECT_TRUE(file_info_is_dir(&info));
    EXPECT_EQ(storage_common_stat(storage, "/extra", &info), FSE_INVALID_NAME);
}

// The volume's answers reach the caller as the service's errors (the full table of hostile
// paths is the card model's test, target/tests/test_volume.cpp).
TEST(StorageRoots, RefusedPathsAnswerTheVolumesError) {
    StorageHarness harness;
    Storage* storage = harness.storage();
    // Each path has a valid root. The volume still refuses the rest: ".." is refused even when it
    // would stay inside /ext, ':' is refused, and the label file is denied rather than called an
    // invalid name.
    const struct {
        const char* path;
        FS_Error error;
    } cases[] = {
        {"/ext/../bkp/x.txt", FSE_INVALID_NAME},
        {"/ext/a:b", FSE_INVALID_NAME},
        {"/ext/.~vol.label", FSE_DENIED},
        {"/ext/sub/../x", FSE_INVALID_NAME},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        File* file = storage_file_alloc(storage);
        // FSOM_OPEN_ALWAYS would create the file if the path were accepted, so a failed open here
        // also shows nothing was made.
        EXPECT_FALSE(storage_file_open(file, c.path, FSAM_READ_WRITE, FSOM_OPEN_ALWAYS));
        EXPECT_EQ(storage_file_get_error(file), c.error);
        // Besides the service's error, the handle keeps a positive internal error id taken from
        // the volume's answer.
        EXPECT_GT(file->internal_error_id, 0);
        storage_file_free(file);
        // Stat with a null info pointer reports the refusal too. mkdir answers with the same error
        // for the same path.
        EXPECT_EQ(storage_common_stat(storage, c.path, nullptr), c.error);
        EXPECT_EQ(storage_common_mkdir(storage, c.path), c.error);
    }
    // Neither the /bkp folder nor the harness root gains a file from the paths that try to climb
    // out of /ext.
    EXPECT_FALSE(fs::exists(harness.bkp_dir() + "/x.txt"));
    EXPECT_FALSE(fs::exists(harness.root() + "/x"));
}

}  // namespace
