/*
 * Tests the file-backed stream: seeks from the start, end and current position, deleting and
 * inserting in the middle of a file, copying between streams, truncation, and open errors. The
 * fixture's open writes the content to the host file and returns a stream opened read-write on
 * that existing file. The tests free a stream before reading its file back with host().
 */
#include <gtest/gtest.h>

#include <string>

#include "applications/services/storage/tests/storage_fixture.h"
#include "toolbox/file_stream.h"

namespace {

class FileStreamTest : public ::testing::Test {
protected:
    StorageHarness harness;
    Stream* open(const char* name, const std::string& content) {
        harness_write_host_file(harness.ext_dir() + "/" + name, content);
        Stream* stream = file_stream_alloc(harness.storage());
        EXPECT_TRUE(file_stream_open(stream, (std::string("/ext/") + name).c_str(), FSAM_READ_WRITE,
                                     FSOM_OPEN_EXISTING));
        return stream;
    }
    std::string host(const char* name) {
        return harness_read_host_file(harness.ext_dir() + "/" + name);
    }
};

TEST_F(FileStreamTest, SeekTargets) {
    Stream* stream = open("s.txt", "0123456789");
    // Start 5 in a 10-byte file. A refused seek still moves the position, clamped to the file: -1
    // from the start stops at 0, 11 stops at 10, and 5 - 6 from the current position stops at 0.
    // Seeking exactly to the size succeeds.
    const struct {
        size_t start;
        int32_t offset;
        StreamOffset type;
        bool ok;
        size_t position;
    } cases[] = {
        {5, 2, StreamOffsetFromStart, true, 2},     {5, -1, StreamOffsetFromStart, false, 0},
        {5, 11, StreamOffsetFromStart, false, 10},  {5, 10, StreamOffsetFromStart, true, 10},
        {5, -3, StreamOffsetFromEnd, true, 7},      {5, 1, StreamOffsetFromEnd, false, 10},
        {5, -11, StreamOffsetFromEnd, false, 0},    {5, 3, StreamOffsetFromCurrent, true, 8},
        {5, -6, StreamOffsetFromCurrent, false, 0},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(stream_seek(stream, (int32_t)c.start, StreamOffsetFromStart));
        EXPECT_EQ(stream_seek(stream, c.offset, c.type), c.ok) << c.offset << " type " << c.type;
        EXPECT_EQ(stream_tell(stream), c.position) << c.offset << " type " << c.type;
    }
    // The last case left the position at 0, so the stream is not at its end.
    EXPECT_FALSE(stream_eof(stream));
    stream_free(stream);
}

// The context is the text to insert; the result is true only when every byte was written.
bool insert_text(Stream* stream, const void* context) {
    const char* text = static_cast<const char*>(context);
    return stream_write_cstring(stream, text) == strlen(text);
}

TEST_F(FileStreamTest, DeleteAndInsert) {
    const struct {
        size_t position;
        size_t delete_size;
        const char* insert;  // null: nothing
        const char* result;
        size_t new_position;
    } cases[] = {
        {3, 2, "abc", "012abc56789", 6},
        {0, 0, "X", "X0123456789", 1},
        {10, 5, "end", "0123456789end", 13},
        {4, 100, nullptr, "0123", 4},
        {2, 3, "", "0156789", 2},
    };
    for (const auto& c : cases) {
        Stream* stream = open("d.txt", "0123456789");
        ASSERT_TRUE(stream_seek(stream, (int32_t)c.position, StreamOffsetFromStart));
        EXPECT_TRUE(stream_delete_and_insert(stream, c.delete_size,
                                             c.insert ? insert_text : nullptr, c.insert));
        EXPECT_EQ(stream_tell(stream), c.new_position);
        stream_free(stream);
        EXPECT_EQ(host("d.txt"), c.result);
    }
    // The scratch file is gone.
    EXPECT_FALSE(storage_common_exists(harness.storage(), "/ext/.scratch.pad"));
}

TEST_F(FileStreamTest, CopyCleanAndErrors) {
    Stream* from = open("from.txt", std::string(1500, 'q') + "tail");
    Stream* to = file_stream_alloc(harness.storage());
    ASSERT_TRUE(file_stream_open(to, "/ext/to.txt", FSAM_READ_WRITE, FSOM_CREATE_NEW));
    // The source is at 0 after open, so the whole 1500 + 4 bytes are copied; rewinding is needed
    // before the next 10-byte copy, giving 1514.
    EXPECT_EQ(stream_copy_full(from, to), 1504u);
    EXPECT_TRUE(stream_rewind(from));
    EXPECT_EQ(stream_copy(from, to, 10), 10u);
    EXPECT_EQ(stream_size(to), 1514u);
    // Truncates to zero, which puts the position at the now-empty end.
    stream_clean(to);
    EXPECT_EQ(stream_size(to), 0u);
    EXPECT_TRUE(stream_eof(to));
    stream_free(to);
    stream_free(from);

    Stream* missing = file_stream_alloc(harness.storage());
    EXPECT_FALSE(file_stream_open(missing, "/ext/none", FSAM_READ, FSOM_OPEN_EXISTING));
    EXPECT_EQ(file_stream_get_error(missing), FSE_NOT_EXIST);
    stream_free(missing);
}

}  // namespace
