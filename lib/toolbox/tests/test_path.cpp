/*
 * Tests the path string helpers with tables of inputs and expected outputs, and tests recursive
 * folder creation through the storage harness. Str wraps a MirtString so that each table row gets
 * fresh buffers, released when the row's scope ends.
 */
#include <gtest/gtest.h>

#include <string>

#include "applications/services/storage/tests/storage_fixture.h"
#include "toolbox/path.h"

namespace {

// Allocates in its member initializer and frees in the destructor; the tests use it only as
// locals.
struct Str {
    MirtString* s = mirt_string_alloc();
    ~Str() { mirt_string_free(s); }
    std::string text() const { return mirt_string_get_cstr(s); }
};

TEST(Path, StringHelpers) {
    const struct {
        const char* path;
        const char* suffix;
        const char* appended;
    } appends[] = {
        {"/ext/", "/a/b/", "/ext/a/b"},
        {" /ext\t", "file.txt", "/ext/file.txt"},
        {"/ext", " name \n", "/ext/name"},
        {"", "x", "/x"},
    };
    // Rows show that both parts are trimmed of blanks, slashes between them collapse to one, and
    // an empty base still yields a leading slash ("/x").
    for (const auto& c : appends) {
        Str out;
        path_concat(c.path, c.suffix, out.s);
        EXPECT_EQ(out.text(), c.appended) << c.path << " + " << c.suffix;
    }
    const struct {
        const char* path;
        const char* dirname;
        const char* filename;
        const char* filename_no_ext;
        const char* stem;  // path_extract_filename with trim_ext
    } names[] = {
        {"/ext/update/staging/update.json", "/ext/update/staging", "update.json", "update",
         "update"},
        {"/ext/a.b/c", "/ext/a.b", "c", "c", "c"},
        {"plain.tar.gz", "plain.tar.gz", "plain.tar.gz", "plain.tar", "plain.tar"},
        {"/ext/dir/", "/ext", "", "", ""},
    };
    // A trailing slash makes the folder's parent the dirname and the filename empty. A name
    // without slashes is its own dirname. A dot in a folder name ("a.b") is no extension, and only
    // the last extension is removed ("plain.tar.gz" gives "plain.tar").
    for (const auto& c : names) {
        SCOPED_TRACE(c.path);
        Str dirname, filename, no_ext, stem, source;
        path_extract_dirname(c.path, dirname.s);
        EXPECT_EQ(dirname.text(), c.dirname);
        mirt_string_set_str(source.s, c.path);
        path_extract_filename(source.s, filename.s, false);
        EXPECT_EQ(filename.text(), c.filename);
        path_extract_filename(source.s, stem.s, true);
        EXPECT_EQ(stem.text(), c.stem);
        path_extract_filename_no_ext(c.path, no_ext.s);
        EXPECT_EQ(no_ext.text(), c.filename_no_ext);
    }
    const struct {
        const char* path;
        size_t max;
        const char* ext;
    } extensions[] = {
        {"/ext/x.ths", 8, ".ths"},
        {"/ext/a.b/c", 8, "untouched"},
        {"/ext/noext", 8, "untouched"},
        {"/ext/x.longext", 4, ".lo"},
    };
    for (const auto& c : extensions) {
        // Pre-filled so the rows show the buffer is not written when the last component has no
        // extension; with max 4, ".longext" is cut to ".lo", three characters plus the terminator.
        char ext[16] = "untouched";
        Str path;
        mirt_string_set_str(path.s, c.path);
        path_extract_extension(path.s, ext, c.max);
        EXPECT_STREQ(ext, c.ext) << c.path;
    }
    Str cleaned;
    mirt_string_set_str(cleaned.s, " \t/ext/dir///\r\n");
    // Surrounding whitespace and all trailing slashes are removed.
    path_cleanup(cleaned.s);
    EXPECT_EQ(cleaned.text(), "/ext/dir");
}

TEST(Path, RecursiveCreateDir) {
    StorageHarness harness;
    // Zero is success, and creating an existing path, including the volume root "/ext", is also
    // zero.
    EXPECT_EQ(path_recursive_create_dir(harness.storage(), "/ext/a/b/c"), 0);
    EXPECT_TRUE(storage_dir_exists(harness.storage(), "/ext/a/b/c"));
    EXPECT_EQ(path_recursive_create_dir(harness.storage(), "/ext/a/b/c"), 0);
    EXPECT_EQ(path_recursive_create_dir(harness.storage(), "/ext"), 0);
    // Read-only volume: the error comes back.
    EXPECT_EQ(path_recursive_create_dir(harness.storage(), "/bkp/recovery/x"), FSE_DENIED);
    // A path on no known volume gives a nonzero error; the test does not pin down which one.
    EXPECT_NE(path_recursive_create_dir(harness.storage(), "/nowhere/x"), 0);
}

}  // namespace
