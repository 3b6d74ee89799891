/*
 * Checks the version record of the build. version_get hands back one fixed record whose constant
 * fields hold known values and whose generated fields (date, revision count, hash, branch, origin)
 * have the right shape. Each accessor reads the record it is given, or the build's own record when
 * given null. A build with no source revision must report "r0" and must not be dirty.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <regex>
#include <string>

#include "version/version.h"

namespace {

// The second call to version_get must return the same pointer, so the record is one fixed object
// rather than one built per call.
TEST(Version, RecordCarriesTheFixedFields) {
    const Version* version = version_get();
    ASSERT_NE(version, nullptr);
    EXPECT_EQ(version->magic, 0xBE40);
    EXPECT_EQ(version->major, 1);
    EXPECT_EQ(version->minor, 1);
    EXPECT_EQ(version->target, 7);
    EXPECT_STREQ(version->firmware_origin, "Dravik");
    EXPECT_EQ(version_get(), version);
}

TEST(Version, BuildValuesAreWellFormed) {
    const Version* version = version_get();
    // Checks only the shape YYYY-MM-DD in the 2000s (month starting 0 or 1, day starting 0 to 3),
    // not whether the date exists.
    EXPECT_TRUE(
        std::regex_match(version->build_date, std::regex("20[0-9]{2}-[01][0-9]-[0-3][0-9]")))
        << version->build_date;
    EXPECT_TRUE(std::regex_match(version->version, std::regex("r[0-9]+"))) << version->version;
    // Either 4 to 40 lowercase hex digits of a revision, or the literal fallback "unknown".
    EXPECT_TRUE(std::regex_match(version->git_hash, std::regex("[0-9a-f]{4,40}|unknown")))
        << version->git_hash;
    EXPECT_GT(strlen(version->git_branch), 0u);
    EXPECT_GT(strlen(version->git_origin), 0u);
    if (strcmp(version->git_hash, "unknown") == 0) {
        // Without a source revision there is nothing to count or compare.
        EXPECT_STREQ(version->version, "r0");
        EXPECT_FALSE(version->build_is_dirty);
    } else {
        // A known revision counts at least one commit, so its version can never be "r0".
        EXPECT_STRNE(version->version, "r0");
    }
}

TEST(Version, AccessorsReadTheGivenRecordOrTheBuildsOwn) {
    // Every field differs from the build's own record, so each accessor shows which record it
    // read. The aggregate order is magic, major, minor, hash, branch, date, version, target, dirty
    // flag, firmware origin, git origin.
    const Version other = {0xBE40, 1, 1,    "abc1234",   "feature",  "2031-05-06",
                           "r99",  3, true, "Elsewhere", "somewhere"};
    const Version* own = version_get();
    // Pairs each string accessor with its expected result for null (the build's record) and for
    // `other`.
    struct Case {
        const char* name;
        const char* (*get)(const Version*);
        const char* own_value;
        const char* other_value;
    } cases[] = {
        {"githash", version_get_githash, own->git_hash, "abc1234"},
        {"gitbranch", version_get_gitbranch, own->git_branch, "feature"},
        {"builddate", version_get_builddate, own->build_date, "2031-05-06"},
        {"version", version_get_version, own->version, "r99"},
        {"firmware_origin", version_get_firmware_origin, "Dravik", "Elsewhere"},
        {"git_origin", version_get_git_origin, own->git_origin, "somewhere"},
        {"gitbranchnum", version_get_gitbranchnum, "0", "0"},
    };
    // gitbranchnum gives "0" for both records, so its result does not come from either record's
    // branch.
    for (const Case& c : cases) {
        EXPECT_STREQ(c.get(nullptr), c.own_value) << c.name;
        EXPECT_STREQ(c.get(&other), c.other_value) << c.name;
    }
    // The target and the dirty flag are not strings, so they are checked outside the table.
    EXPECT_EQ(version_get_target(nullptr), 7);
    EXPECT_EQ(version_get_target(&other), 3);
    EXPECT_EQ(version_get_dirty_flag(nullptr), own->build_is_dirty);
    EXPECT_TRUE(version_get_dirty_flag(&other));
}

}  // namespace
