/*
 * Tests the directory walker against a small tree that the fixture builds on the host side of the
 * storage harness: /ext/a holds folders b, e and e/f with one text file at each level. The tests
 * cover a full recursive listing, a one-level listing, a filter that rejects folders, and storage
 * errors both on open and during a walk. walk_all drives open, then reads until the result is not
 * OK, then close. It adds a trailing slash to folders so that checks can tell them from files.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "applications/services/storage/tests/storage_fixture.h"
#include "toolbox/dir_walk.h"

namespace fs = std::filesystem;

namespace {

// `last` receives the result that ended the loop: DirWalkLast on a clean finish, or an error.
std::vector<std::string> walk_all(DirWalk* walk, const char* path, DirWalkResult* last) {
    std::vector<std::string> seen;
    MirtString* name = mirt_string_alloc();
    EXPECT_TRUE(dir_walk_open(walk, path));
    FileInfo info;
    for (;;) {
        *last = dir_walk_read(walk, name, &info);
        if (*last != DirWalkOK) break;
        seen.push_back(std::string(mirt_string_get_cstr(name)) +
                       (file_info_is_dir(&info) ? "/" : ""));
    }
    dir_walk_close(walk);
    mirt_string_free(name);
    return seen;
}

class DirWalkTest : public ::testing::Test {
protected:
    // The harness folder from ext_dir() is what the storage shows as /ext.
    StorageHarness harness;
    void SetUp() override {
        const std::string ext = harness.ext_dir();
        fs::create_directories(ext + "/a/b");
        fs::create_directories(ext + "/a/e/f");
        harness_write_host_file(ext + "/a/b/c.txt", "c");
        harness_write_host_file(ext + "/a/d.txt", "d");
        harness_write_host_file(ext + "/a/e/f/g.txt", "g");
    }
};

// Parents come before their children; every entry once.
void expect_depth_first(const std::vector<std::string>& seen) {
    for (size_t i = 0; i < seen.size(); i++) {
        const std::string& entry = seen[i];
        // Searching from size - 2 skips a folder's own trailing slash: "/ext/a/e/f/" gives
        // "/ext/a/e" and "/ext/a/b/c.txt" gives "/ext/a/b". Direct children of the root have no
        // listed parent and are skipped.
        const std::string parent = entry.substr(0, entry.find_last_of('/', entry.size() - 2));
        if (parent == "/ext/a") continue;
        bool found = false;
        for (size_t j = 0; j < i; j++) found = found || seen[j] == parent + "/";
        EXPECT_TRUE(found) << entry << " before its parent";
    }
}

TEST_F(DirWalkTest, RecursiveVisitsTheWholeTree) {
    DirWalk* walk = dir_walk_alloc(harness.storage());
    DirWalkResult last;
    std::vector<std::string> seen = walk_all(walk, "/ext/a", &last);
    EXPECT_EQ(last, DirWalkLast);
    expect_depth_first(seen);
    // Sorting happens after the depth-first check because the test does not fix the order of
    // siblings.
    std::sort(seen.begin(), seen.end());
    EXPECT_EQ(seen, (std::vector<std::string>{"/ext/a/b/", "/ext/a/b/c.txt", "/ext/a/d.txt",
                                              "/ext/a/e/", "/ext/a/e/f/", "/ext/a/e/f/g.txt"}));
    // Not recursive: the first level only.
    dir_walk_set_recursive(walk, false);
    seen = walk_all(walk, "/ext/a", &last);
    std::sort(seen.begin(), seen.end());
    EXPECT_EQ(seen, (std::vector<std::string>{"/ext/a/b/", "/ext/a/d.txt", "/ext/a/e/"}));
    dir_walk_free(walk);
}

TEST_F(DirWalkTest, FilterRejectingFoldersStillDescends) {
    DirWalk* walk = dir_walk_alloc(harness.storage());
    int calls = 0;
    dir_walk_set_filter_cb(
        walk,
        [](const char*, FileInfo* info, void* context) {
            (*static_cast<int*>(context))++;
            // Rejects folders only. The result shows rejected folders are hidden but still
            // descended into, so the files beneath them appear.
            return !file_info_is_dir(info);
        },
        &calls);
    DirWalkResult last;
    std::vector<std::string> seen = walk_all(walk, "/ext/a", &last);
    std::sort(seen.begin(), seen.end());
    EXPECT_EQ(seen,
              (std::vector<std::string>{"/ext/a/b/c.txt", "/ext/a/d.txt", "/ext/a/e/f/g.txt"}));
    // Six calls means one per entry in the tree, three folders and three files.
    EXPECT_EQ(calls, 6);
    dir_walk_free(walk);
}

TEST_F(DirWalkTest, ErrorsOfTheStorage) {
    DirWalk* walk = dir_walk_alloc(harness.storage());
    EXPECT_FALSE(dir_walk_open(walk, "/ext/none"));
    EXPECT_EQ(dir_walk_get_error(walk), FSE_NOT_EXIST);
    // Close is called even after a failed open.
    dir_walk_close(walk);
    // A folder that disappears under the walk ends it with an error.
    ASSERT_TRUE(dir_walk_open(walk, "/ext/a"));
    MirtString* name = mirt_string_alloc();
    FileInfo info;
    DirWalkResult result = DirWalkOK;
    while ((result = dir_walk_read(walk, name, &info)) == DirWalkOK) {
        if (file_info_is_dir(&info)) {
            // The tree is removed when the first folder is reached, so a later read fails and the
            // loop ends with DirWalkError.
            fs::remove_all(harness.ext_dir() + "/a");
        }
    }
    EXPECT_EQ(result, DirWalkError);
    mirt_string_free(name);
    dir_walk_close(walk);
    dir_walk_free(walk);
}

}  // namespace
