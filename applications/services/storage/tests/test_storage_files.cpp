// Files through the service: open modes, access rights, reads and writes, positions.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "applications/services/storage/storage.h"
#include "applications/services/storage/tests/storage_fixture.h"

namespace fs = std::filesystem;

namespace {

// Each test gets its own harness, and so its own empty volumes. host() maps a name to the host
// folder behind /ext, so a test can set up and check files directly on the host, without going
// through the service.
class StorageFiles : public ::testing::Test {
protected:
    StorageHarness harness;
    Storage* storage = harness.storage();
    std::string host(const char* name) { return harness.ext_dir() + "/" + name; }
};

TEST_F(StorageFiles, OpenModesOnMissingExistingAndFolder) {
    // Each row opens one target read-write in one mode and states whether the open succeeds, the
    // error the handle reports, and the host content after the handle is freed. For example,
    // FSOM_CREATE_NEW on an existing file fails with FSE_EXIST and leaves "old" in place, while
    // FSOM_CREATE_ALWAYS on it succeeds and leaves it empty.
    const struct {
        FS_OpenMode mode;
        const char* target;  // "missing", "file" (content "old"), "dir"
        bool opens;
        FS_Error error;
        const char* content_after;  // host content after open + close; null: absent
    } cases[] = {
        {FSOM_OPEN_EXISTING, "missing", false, FSE_NOT_EXIST, nullptr},
        {FSOM_OPEN_EXISTING, "file", true, FSE_OK, "old"},
        {FSOM_OPEN_EXISTING, "dir", false, FSE_NOT_EXIST, nullptr},
        {FSOM_OPEN_ALWAYS, "missing", true, FSE_OK, ""},
        {FSOM_OPEN_ALWAYS, "file", true, FSE_OK, "old"},
        {FSOM_OPEN_ALWAYS, "dir", false, FSE_DENIED, nullptr},
        {FSOM_OPEN_APPEND, "missing", true, FSE_OK, ""},
        {FSOM_OPEN_APPEND, "file", true, FSE_OK, "old"},
        {FSOM_CREATE_NEW, "missing", true, FSE_OK, ""},
        {FSOM_CREATE_NEW, "file", false, FSE_EXIST, "old"},
        {FSOM_CREATE_NEW, "dir", false, FSE_DENIED, nullptr},
        {FSOM_CREATE_ALWAYS, "missing", true, FSE_OK, ""},
        {FSOM_CREATE_ALWAYS, "file", true, FSE_OK, ""},
        {FSOM_CREATE_ALWAYS, "dir", false, FSE_DENIED, nullptr},
    };
    // The running index names each row's own file "caseN", so a file or folder made for one row
    // never meets another row.
    int index = 0;
    for (const auto& c : cases) {
        const std::string name = "case" + std::to_string(index++);
        const std::string path = "/ext/" + name;
        // The trace names the row, its target and the numeric mode, so a failing expectation
        // points at the row that failed.
        SCOPED_TRACE(name + " " + c.target + " mode " + std::to_string(c.mode));
        // Missing targets get no setup. A "file" target starts with content "old", and a "dir"
        // target is a real folder at the same path.
        if (std::string(c.target) == "file") harness_write_host_file(host(name.c_str()), "old");
        if (std::string(c.target) == "dir") fs::create_directory(host(name.c_str()));
        // A fresh handle for every row, so no error or open state carries over from the row
        // before.
        File* file = storage_file_alloc(storage);
        EXPECT_EQ(storage_file_open(file, path.c_str(), FSAM_READ_WRITE, c.mode), c.opens);
        EXPECT_EQ(storage_file_get_error(file), c.error);
        // The handle is freed without an explicit close. The host checks below rely on free
        // closing it first, since FSOM_CREATE_ALWAYS only replaces the file at close.
        storage_file_free(file);
        // A non-null content means a regular file must exist with exactly that content. A null
        // content on a missing target means the failed open created nothing. A folder target is
        // left alone, because the folder is still there.
        if (c.content_after) {
            EXPECT_TRUE(fs::is_regular_file(host(name.c_str())));
            EXPECT_EQ(harness_read_host_file(host(name.c_str())), c.content_after);
        } else if (std::string(c.target) != "dir") {
            EXPECT_FALSE(fs::exists(host(name.c_str())));
        }
    }
}

TEST_F(StorageFiles, AppendWritesAtTheEnd) {
    harness_write_host_file(host("log.txt"), "abc");
    File* file = storage_file_alloc(storage);
    // Opening in append mode puts the position at the old end: 3 for "abc". The write then lands
    // after it, giving "abcdef".
    ASSERT_TRUE(storage_file_open(file, "/ext/log.txt", FSAM_WRITE, FSOM_OPEN_APPEND));
    EXPECT_EQ(storage_file_tell(file), 3u);
    EXPECT_EQ(storage_file_write(file, "def", 3), 3u);
    storage_file_free(file);
    EXPECT_EQ(harness_read_host_file(host("log.txt")), "abcdef");
}

TEST_F(StorageFiles, AccessRightsOfTheHandle) {
    harness_write_host_file(host("f.txt"), "content");
    File* file = storage_file_alloc(storage);
    // Zero-filled, so a read that wrongly returned bytes would still leave a terminated buffer.
    char buffer[8] = {};
    ASSERT_TRUE(storage_file_open(file, "/ext/f.txt", FSAM_READ, FSOM_OPEN_EXISTING));
    // On a read-only handle, both a write and a truncate are refused with FSE_DENIED, and the file
    // keeps its content.
    EXPECT_EQ(storage_file_write(file, "x", 1), 0u);
    EXPECT_EQ(storage_file_get_error(file), FSE_DENIED);
    EXPECT_FALSE(storage_file_truncate(file));
    EXPECT_EQ(storage_file_get_error(file), FSE_DENIED);
    // After a close, the same File object can be opened again, this time write-only.
    EXPECT_TRUE(storage_file_close(file));
    ASSERT_TRUE(storage_file_open(file, "/ext/f.txt", FSAM_WRITE, FSOM_OPEN_EXISTING));
    // A read on a write-only handle returns 0 bytes and sets FSE_DENIED. The last check confirms
    // that neither handle changed the file.
    EXPECT_EQ(storage_file_read(file, buffer, 4), 0u);
    EXPECT_EQ(storage_file_get_error(file), FSE_DENIED);
    storage_file_free(file);
    EXPECT_EQ(harness_read_host_file(host("f.txt")), "content");
}

TEST_F(StorageFiles, LargeTransfersArriveWhole) {
    // More than one request's worth in both directions.
    std::vector<uint8_t> data(200000);
    // The byte is truncated to 8 bits. The i / 251 term shifts the pattern slowly, so a chunk
    // lost, repeated or placed at the wrong offset breaks the comparison. For example, i = 251
    // gives (1757 + 1) mod 256 = 222.
    for (size_t i = 0; i < data.size(); i++) data[i] = (uint8_t)(i * 7 + i / 251);
    File* file = storage_file_alloc(storage);
    ASSERT_TRUE(storage_file_open(file, "/ext/big.bin", FSAM_READ_WRITE, FSOM_CREATE_NEW));
    EXPECT_EQ(storage_file_write(file, data.data(), data.size()), data.size());
    EXPECT_EQ(storage_file_size(file), data.size());
    // After writing 200000 bytes to a new file, the position sits at its size, so eof is already
    // true.
    EXPECT_TRUE(storage_file_eof(file));
    // true makes the offset absolute from the start of the file. false, as used below, makes it
    // relative to the current position.
    ASSERT_TRUE(storage_file_seek(file, 0, true));
    std::vector<uint8_t> back(data.size() + 100);
    // The buffer is 100 bytes larger than the file. The read must stop at the end and report
    // exactly the file's size.
    EXPECT_EQ(storage_file_read(file, back.data(), back.size()), data.size());
    // Only the bytes the read actually filled are compared.
    back.resize(data.size());
    EXPECT_EQ(back, data);
    storage_file_free(file);
}

TEST_F(StorageFiles, SeekTellTruncateEof) {
    harness_write_host_file(host("s.txt"), "0123456789");
    File* file = storage_file_alloc(storage);
    ASSERT_TRUE(storage_file_open(file, "/ext/s.txt", FSAM_READ_WRITE, FSOM_OPEN_EXISTING));
    EXPECT_FALSE(storage_file_eof(file));
    // An absolute seek to 4, then a relative seek of 2, gives position 6. The next read returns
    // '6' and moves to 7.
    EXPECT_TRUE(storage_file_seek(file, 4, true));
    EXPECT_TRUE(storage_file_seek(file, 2, false));
    EXPECT_EQ(storage_file_tell(file), 6u);
    char c = 0;
    EXPECT_EQ(storage_file_read(file, &c, 1), 1u);
    EXPECT_EQ(c, '6');
    EXPECT_EQ(storage_file_tell(file), 7u);
    // Writing inside the file moves the position without growing the file.
    EXPECT_EQ(storage_file_write(file, "ab", 2), 2u);
    // "ab" overwrote bytes 7 and 8, giving "0123456ab9", so the position is 9 and the size stays
    // 10.
    EXPECT_EQ(storage_file_tell(file), 9u);
    EXPECT_EQ(storage_file_size(file), 10u);
    EXPECT_TRUE(storage_file_seek(file, 5, true));
    // Truncate cuts the file at the current position, 5. That drops the "ab" and leaves the handle
    // at the end, so eof is true.
    EXPECT_TRUE(storage_file_truncate(file));
    EXPECT_EQ(storage_file_size(file), 5u);
    EXPECT_TRUE(storage_file_eof(file));
    // Past the end of a writable file: the file grows to the position.
    EXPECT_TRUE(storage_file_seek(file, 8, true));
    EXPECT_EQ(storage_file_size(file), 8u);
    storage_file_free(file);
    // The three bytes added by the seek to 8 are zeros. The explicit length keeps the embedded NUL
    // bytes in the expected string.
    EXPECT_EQ(harness_read_host_file(host("s.txt")), std::string("01234\0\0\0", 8));

    // Past the end of a read-only handle: the position stops at the end.
    ASSERT_TRUE(storage_file_open(file = storage_file_alloc(storage), "/ext/s.txt", FSAM_READ,
                                  FSOM_OPEN_EXISTING));
    // The file is 8 bytes long now, so a seek to 100 on a read-only handle still succeeds but
    // leaves the position at 8.
    EXPECT_TRUE(storage_file_seek(file, 100, true));
    EXPECT_EQ(storage_file_tell(file), 8u);
    storage_file_free(file);
}

TEST_F(StorageFiles, HandleOperationsOnClosedHandleAreInvalid) {
    // The handle is allocated but never opened. Every operation on it is refused with
    // FSE_INVALID_PARAMETER, and nothing is read.
    File* file = storage_file_alloc(storage);
    char buffer[4];
    EXPECT_EQ(storage_file_read(file, buffer, 4), 0u);
    EXPECT_EQ(storage_file_get_error(file), FSE_INVALID_PARAMETER);
    EXPECT_FALSE(storage_file_seek(file, 0, true));
    EXPECT_EQ(storage_file_get_error(file), FSE_INVALID_PARAMETER);
    // The description text is the same one storage_error_get_desc gives for that value.
    EXPECT_STREQ(storage_file_get_error_desc(file), "invalid parameter");
    storage_file_free(file);
}

TEST_F(StorageFiles, CreateAlwaysReplacesOnlyAtClose) {
    harness_write_host_file(host("cfg.json"), "{\"old\":1}");
    File* file = storage_file_alloc(storage);
    ASSERT_TRUE(storage_file_open(file, "/ext/cfg.json", FSAM_WRITE, FSOM_CREATE_ALWAYS));
    EXPECT_EQ(storage_file_write(file, "{\"new\":2}", 9), 9u);
    // Until the handle closes, the volume holds the previous file.
    EXPECT_EQ(harness_read_host_file(host("cfg.json")), "{\"old\":1}");
    EXPECT_TRUE(storage_file_close(file));
    EXPECT_EQ(harness_read_host_file(host("cfg.json")), "{\"new\":2}");
    storage_file_free(file);
    // No left-overs besides the volume's label.
    size_t entries = 0;
    // Counts every entry in the host folder behind /ext. Only cfg.json and the volume's label file
    // may be there, so a temporary file left behind by the replacement would make it 3.
    for (const auto& entry : fs::directory_iterator(harness.ext_dir())) {
        (void)entry;
        entries++;
    }
    EXPECT_EQ(entries, 2u);
}

// A free function, not a fixture test: error texts and filesystem type names need no volume.
TEST(StorageErrors, TextsOfEveryValue) {
    const struct {
        int value;
        const char* text;
    } cases[] = {
        {FSE_OK, "OK"},
        {FSE_NOT_READY, "filesystem not ready"},
        {FSE_EXIST, "file/dir already exist"},
        {FSE_NOT_EXIST, "file/dir not exist"},
        {FSE_INVALID_PARAMETER, "invalid parameter"},
        {FSE_DENIED, "access denied"},
        {FSE_INVALID_NAME, "invalid name/path"},
        {FSE_INTERNAL, "internal error"},
        {FSE_NOT_IMPLEMENTED, "function not implemented"},
        {FSE_ALREADY_OPEN, "file is already open"},
        {10, "unknown error"},
        {255, "unknown error"},
    };
    for (const auto& c : cases) {
        EXPECT_STREQ(storage_error_get_desc((FS_Error)c.value), c.text) << c.value;
    }
    // Index 0 and index 5 both give "UNKNOWN": 0 is the first value, and 5 lies past FST_EXFAT.
    const char* types[] = {"UNKNOWN", "FAT12", "FAT16", "FAT32", "EXFAT", "UNKNOWN"};
    for (int i = 0; i < 6; i++) EXPECT_STREQ(sd_api_get_fs_type_text((SDFsType)i), types[i]);
}

}  // namespace
