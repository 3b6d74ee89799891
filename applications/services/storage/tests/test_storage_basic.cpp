/*
 * Writes five bytes to /ext through the storage API and checks that the host folder then holds
 * exactly those bytes.
 */
#include <gtest/gtest.h>

#include "applications/services/storage/storage.h"
#include "applications/services/storage/tests/storage_fixture.h"

TEST(StorageBasic, WriteReadBack) {
    StorageHarness harness;
    File* file = storage_file_alloc(harness.storage());
    ASSERT_TRUE(storage_file_open(file, "/ext/a.txt", FSAM_WRITE, FSOM_CREATE_ALWAYS));
    EXPECT_EQ(storage_file_write(file, "hello", 5), 5u);
    EXPECT_TRUE(storage_file_close(file));
    EXPECT_EQ(harness_read_host_file(harness.ext_dir() + "/a.txt"), "hello");
    storage_file_free(file);
}
