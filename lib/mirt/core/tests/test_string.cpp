/*
 * Checks the MirtString API against fixed expected text and, for random edits, against a
 * std::string model kept in step with every call. A fixture samples memmgr_get_free_heap before
 * and after each test, so any MirtString left unfreed fails the test that made it. Results are
 * read back through the text helper. Misuse is expected to end the process through mirt_check with
 * exit code 3.
 */
#include <gtest/gtest.h>

#include <random>
#include <set>
#include <string>

#include "mirt/core/memmgr.h"
#include "mirt/core/string.h"

namespace {

// Every test must give back all the heap its strings took.
class MirtStringTest : public testing::Test {
protected:
    void SetUp() override { free_before_ = memmgr_get_free_heap(); }
    // The comparison is exact: any difference between the free heap after the test and the free
    // heap before it fails the test.
    void TearDown() override { EXPECT_EQ(memmgr_get_free_heap(), free_before_) << "heap leak"; }

private:
    size_t free_before_ = 0;
};
using MirtStringDeathTest = MirtStringTest;

// Copies exactly mirt_string_size bytes instead of stopping at a NUL, so a wrong size shows up
// even when the buffer is terminated; the random test checks the terminator separately with
// strlen.
std::string text(const MirtString* s) {
    return std::string(mirt_string_get_cstr(s), mirt_string_size(s));
}

TEST_F(MirtStringTest, LifeCycle) {
    MirtString* empty = mirt_string_alloc();
    EXPECT_TRUE(mirt_string_empty(empty));
    EXPECT_EQ(mirt_string_size(empty), 0u);
    EXPECT_STREQ(mirt_string_get_cstr(empty), "");

    MirtString* a = mirt_string_alloc_set_str("a string longer than inline");
    MirtString* b = mirt_string_alloc_set(a);
    // Changing b must leave a untouched, so the copy made by alloc_set owns its own characters.
    mirt_string_set_char(b, 0, 'A');
    EXPECT_EQ(text(a), "a string longer than inline");
    EXPECT_EQ(text(b), "A string longer than inline");

    MirtString* c = mirt_string_alloc_printf("%s-%03d", "id", 7);
    EXPECT_EQ(text(c), "id-007");

    // Reserving 500 bytes must not change the contents, and reset must leave an empty string whose
    // C string is still "".
    mirt_string_reserve(c, 500);
    EXPECT_EQ(text(c), "id-007");
    mirt_string_reset(c);
    EXPECT_TRUE(mirt_string_empty(c));
    EXPECT_STREQ(mirt_string_get_cstr(c), "");

    // The destination takes the source's contents, long and short; the source is freed.
    mirt_string_move(empty, a);
    EXPECT_EQ(text(empty), "a string longer than inline");
    MirtString* short_one = mirt_string_alloc_set_str("tiny");
    mirt_string_move(b, short_one);
    EXPECT_EQ(text(b), "tiny");

    // a and short_one are not freed here because mirt_string_move already freed them; the heap
    // check in TearDown would report a double count or a leak otherwise.
    mirt_string_free(empty);
    mirt_string_free(b);
    mirt_string_free(c);
}

// Random edits checked against std::string, across the inline/heap boundary and growth.
TEST_F(MirtStringTest, EditsMatchAReferenceModel) {
    // The fixed seed makes every run replay the same 3000 steps, and a failure prints the step and
    // operation needed to reproduce it.
    std::mt19937 random(1234);
    // uniform_int_distribution includes its upper bound, so pick(model.size()) can return the end
    // position and pick(model.size() + 3) can ask for up to 3 characters more than exist.
    auto pick = [&](size_t limit) {
        return std::uniform_int_distribution<size_t>(0, limit)(random);
    };
    // A word is 0 to 12 copies of one letter from 'a' to 'z'; it can be empty, which is why case 1
    // falls back to 'x'.
    auto word = [&] { return std::string(pick(12), static_cast<char>('a' + pick(25))); };

    MirtString* s = mirt_string_alloc();
    MirtString* other = mirt_string_alloc();
    std::string model;
    for (int step = 0; step < 3000; step++) {
        // pick(9) yields 0 to 9; 9 takes the default branch, a step that edits nothing but still
        // runs both checks.
        int operation = static_cast<int>(pick(9));
        std::string w = word();
        size_t position = pick(model.size());
        size_t length = pick(model.size() + 3);
        switch (operation) {
            case 0:
                mirt_string_cat_str(s, w.c_str());
                model += w;
                break;
            case 1:
                mirt_string_push_back(s, w.empty() ? 'x' : w[0]);
                model.push_back(w.empty() ? 'x' : w[0]);
                break;
            case 2:
                // A length running past the end is clamped by std::string::replace to what remains
                // after position, and the MirtString must give the same text.
                mirt_string_replace_at(s, position, length, w.c_str());
                model.replace(position, length, w);
                break;
            case 3:
                // A length longer than the string keeps all of it, as substr does.
                mirt_string_left(s, length);
                model = model.substr(0, length);
                break;
            case 4:
                // Drops the first position characters, as erase(0, position) does: "abcd" with
                // position 1 becomes "bcd".
                mirt_string_right(s, position);
                model.erase(0, position);
                break;
            case 5:
                mirt_string_mid(s, position, length);
                model = model.substr(position, length);
                break;
            case 6:
                // s is first copied into other so that set_n can take a slice of a distinct source
                // and write it into s.
                mirt_string_set(other, s);
                mirt_string_set_n(s, other, position, length);
                model = model.substr(position, length);
                break;
            case 7:
                // Source and destination are the same object, so the old contents must be appended
                // in full; starting from 100 characters, five doublings reach 3200 and trigger the
                // cut back to 100.
                mirt_string_cat(s, s);
                model += model;
                if (model.size() > 2000) {
                    mirt_string_left(s, 100);
                    model.resize(100);
                }
                break;
            case 8:
                mirt_string_set_str(s, w.c_str());
                model = w;
                break;
            default:
                break;
        }
        // ASSERT stops at the first divergence, so later steps never run on an already wrong
        // string.
        ASSERT_EQ(text(s), model) << "step " << step << " operation " << operation;
        // The terminator must sit exactly at the reported size.
        ASSERT_EQ(strlen(mirt_string_get_cstr(s)), model.size());
    }
    mirt_string_free(s);
    mirt_string_free(other);
}

TEST_F(MirtStringTest, PrintfGrowsAndMayReadItself) {
    MirtString* s = mirt_string_alloc();
    std::string long_text(1000, 'z');
    // The return value is the number of characters produced: 1000 plus the two angle brackets
    // gives 1002.
    EXPECT_EQ(mirt_string_printf(s, "<%s>", long_text.c_str()), 1002);
    EXPECT_EQ(text(s), "<" + long_text + ">");

    // printf replaces the previous 1002 characters rather than appending, and returns 2 for "42".
    EXPECT_EQ(mirt_string_printf(s, "%d", 42), 2);
    EXPECT_EQ(text(s), "42");

    // 200 appends grow the string step by step; the expected text is built the same way with
    // std::to_string.
    for (int i = 0; i < 200; i++) mirt_string_cat_printf(s, ",%d", i);
    std::string expected = "42";
    for (int i = 0; i < 200; i++) expected += "," + std::to_string(i);
    EXPECT_EQ(text(s), expected);

    // Arguments that point into the string itself.
    mirt_string_set_str(s, "abc");
    // Both arguments point into the buffer that printf rewrites; the expected "abcabc" requires
    // them to be read as they were before the write.
    mirt_string_printf(s, "%s%s", mirt_string_get_cstr(s), mirt_string_get_cstr(s));
    EXPECT_EQ(text(s), "abcabc");
    mirt_string_cat_printf(s, "[%s]", mirt_string_get_cstr(s));
    EXPECT_EQ(text(s), "abcabc[abcabc]");
    mirt_string_free(s);
}

TEST_F(MirtStringTest, Search) {
    // Indices in "one two one two": "one" at 0 and 8, "two" at 4 and 12, 'o' at 0, 6, 8 and 14,
    // 'e' at 2 and 10; the length is 15.
    MirtString* s = mirt_string_alloc_set_str("one two one two");
    struct {
        const char* needle;
        size_t start;
        size_t expected;
    } strings[] = {
        {"one", 0, 0},
        {"one", 1, 8},
        {"two", 0, 4},
        {"three", 0, MIRT_STRING_FAILURE},
        {"two", 12, 12},
        {"two", 13, MIRT_STRING_FAILURE},
        {"", 3, 3},
        {"o", 15, MIRT_STRING_FAILURE},
        {"one", 99, MIRT_STRING_FAILURE},
    };
    for (const auto& c : strings) {
        // From 1 the first "one" is at 8; from 12 "two" matches at the start index itself; from 13
        // only "wo" remains; an empty needle matches at the start; starts at 15 or 99 fail rather
        // than crash.
        EXPECT_EQ(mirt_string_search_str(s, c.needle, c.start), c.expected)
            << c.needle << " from " << c.start;
    }
    struct {
        char c;
        size_t start;
        size_t first;
        size_t last;
    } chars[] = {
        {'o', 0, 0, 14},
        {'o', 1, 6, 14},
        {'e', 3, 10, 10},
        {'e', 11, MIRT_STRING_FAILURE, MIRT_STRING_FAILURE},
        {'x', 0, MIRT_STRING_FAILURE, MIRT_STRING_FAILURE},
        {'o', 15, MIRT_STRING_FAILURE, MIRT_STRING_FAILURE},
    };
    // The table expects rchar to give the last match at or after start: 'o' from 1 is last at 14,
    // 'e' from 3 is 10, and nothing is found from 11 or 15.
    for (const auto& c : chars) {
        EXPECT_EQ(mirt_string_search_char(s, c.c, c.start), c.first) << c.c << " from " << c.start;
        EXPECT_EQ(mirt_string_search_rchar(s, c.c, c.start), c.last) << c.c << " from " << c.start;
    }
    mirt_string_free(s);
}

TEST_F(MirtStringTest, CompareAndAffixes) {
    // Expected signs: "hello" is greater in its first byte, so s compares as -1 but 0 ignoring
    // case; "HELLO" differs at 'e' versus 'E' giving 1; "Hell" is a shorter prefix giving 1;
    // "Help" wins at 'p' over 'l'; "hellp" wins at 'p' over 'o' even ignoring case.
    MirtString* s = mirt_string_alloc_set_str("Hello");
    MirtString* same = mirt_string_alloc_set_str("Hello");
    MirtString* prefix = mirt_string_alloc_set_str("Hel");
    struct {
        const char* other;
        int sign;
        int sign_ignoring_case;
    } cases[] = {
        {"Hello", 0, 0},    {"hello", -1, 0}, {"HELLO", 1, 0},  {"Hell", 1, 1},
        {"Hello!", -1, -1}, {"", 1, 1},       {"Help", -1, -1}, {"hellp", -1, -1},
    };
    // Only the sign of a comparison is specified, so results are reduced to -1, 0 or 1 before
    // checking.
    auto sign = [](int v) { return (v > 0) - (v < 0); };
    for (const auto& c : cases) {
        EXPECT_EQ(sign(mirt_string_cmp_str(s, c.other)), c.sign) << c.other;
        EXPECT_EQ(sign(mirt_string_cmpi_str(s, c.other)), c.sign_ignoring_case) << c.other;
        // Equality must agree with a case-sensitive compare of zero, so "hello" is not equal to
        // "Hello".
        EXPECT_EQ(mirt_string_equal_str(s, c.other), c.sign == 0) << c.other;
    }
    EXPECT_EQ(mirt_string_cmp(s, same), 0);
    EXPECT_TRUE(mirt_string_equal(s, same));
    EXPECT_GT(mirt_string_cmp(s, prefix), 0);
    EXPECT_LT(mirt_string_cmp(prefix, s), 0);
    EXPECT_FALSE(mirt_string_equal(s, prefix));

    EXPECT_TRUE(mirt_string_start_with(s, prefix));
    EXPECT_FALSE(mirt_string_start_with(prefix, s));
    EXPECT_TRUE(mirt_string_start_with_str(s, "He"));
    // An empty prefix always matches; "ll" fails as a suffix because "Hello" ends in "lo".
    EXPECT_TRUE(mirt_string_start_with_str(s, ""));
    EXPECT_FALSE(mirt_string_start_with_str(s, "he"));
    EXPECT_TRUE(mirt_string_end_with_str(s, "llo"));
    EXPECT_FALSE(mirt_string_end_with_str(s, "Hello world"));
    EXPECT_FALSE(mirt_string_end_with_str(s, "ll"));
    mirt_string_free(s);
    mirt_string_free(same);
    mirt_string_free(prefix);
}

TEST_F(MirtStringTest, TrimReplaceUpper) {
    struct {
        const char* input;
        const char* chars;
        const char* expected;
    } trims[] = {
        {"  ok \r\n", MIRT_STRING_WHITESPACE, "ok"},
        {"\t\tword", MIRT_STRING_WHITESPACE, "word"},
        {"a b", MIRT_STRING_WHITESPACE, "a b"},
        {" \r\n\t ", MIRT_STRING_WHITESPACE, ""},
        {"", MIRT_STRING_WHITESPACE, ""},
        {"--x-y--", "-", "x-y"},
        {"  keep  ", "", "  keep  "},
    };
    // One string is reused for every trim case; set_str replaces its contents each time.
    MirtString* s = mirt_string_alloc();
    for (const auto& c : trims) {
        mirt_string_set_str(s, c.input);
        mirt_string_trim(s, c.chars);
        // Only the ends are trimmed, so inner spaces or dashes stay; an all-whitespace input
        // becomes empty; an empty character set leaves the input unchanged.
        EXPECT_EQ(text(s), c.expected) << '"' << c.input << '"';
    }

    mirt_string_set_str(s, "a-b-a-b");
    // Only the first match is replaced and its position returned: "a" at 0 becomes "xyz", leaving
    // the second "a" in place.
    EXPECT_EQ(mirt_string_replace_str(s, "a", "xyz"), 0u);
    EXPECT_EQ(text(s), "xyz-b-a-b");
    // In "xyz-b-a-b" the search starts at 5, so the "b" at 4 is skipped and the one at 8 is
    // removed.
    EXPECT_EQ(mirt_string_replace_str(s, "b", "", 5), 8u);
    EXPECT_EQ(text(s), "xyz-b-a-");
    // A needle that is not found returns MIRT_STRING_FAILURE and leaves the text as it was.
    EXPECT_EQ(mirt_string_replace_str(s, "q", "r"), MIRT_STRING_FAILURE);
    EXPECT_EQ(text(s), "xyz-b-a-");

    mirt_string_set_str(s, "Mixed case 123 ä");
    // ASCII letters are upper-cased while digits, spaces and the non-ASCII bytes at the end must
    // come through unchanged.
    mirt_string_to_upper_in_place(s);
    EXPECT_EQ(text(s), "MIXED CASE 123 ä");
    mirt_string_free(s);
}

TEST_F(MirtStringTest, Utf8LengthAndHash) {
    struct {
        const char* input;
        size_t code_points;
    } cases[] = {
        {"", 0},
        {"abc", 3},
        {"h\xc3\xa9llo", 5},
        {"\xe6\x97\xa5\xe6\x9c\xac", 2},
        {"\xf0\x9f\x99\x82!", 2},
    };
    MirtString* s = mirt_string_alloc();
    for (const auto& c : cases) {
        mirt_string_set_str(s, c.input);
        // Counts code points, not bytes: the second multi-byte case has 6 bytes and 5 code points,
        // and a 4-byte sequence followed by '!' counts as 2.
        EXPECT_EQ(mirt_string_utf8_length(s), c.code_points) << c.input;
    }

    MirtString* t = mirt_string_alloc();
    std::set<size_t> hashes;
    // The 500 keys "key-0" to "key-499" must hash alike when copied, since the hash follows
    // content, and must all hash differently, which the set size checks.
    for (int i = 0; i < 500; i++) {
        mirt_string_printf(s, "key-%d", i);
        mirt_string_set(t, s);
        EXPECT_EQ(mirt_string_hash(s), mirt_string_hash(t));
        hashes.insert(mirt_string_hash(s));
    }
    EXPECT_EQ(hashes.size(), 500u) << "distinct keys collide";
    mirt_string_free(s);
    mirt_string_free(t);
}

TEST_F(MirtStringDeathTest, ProgrammingErrorsCrash) {
    // The threadsafe style runs each death statement in a freshly started process instead of
    // forking this one.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    MirtString* s = mirt_string_alloc_set_str("abc");
    // Index 3 equals the size of "abc", one past the last character, and is rejected for both get
    // and set.
    EXPECT_EXIT(mirt_string_get_char(s, 3), testing::ExitedWithCode(3), "mirt_check failed");
    EXPECT_EXIT(mirt_string_set_char(s, 3, 'x'), testing::ExitedWithCode(3), "mirt_check failed");
    EXPECT_EXIT(mirt_string_set_str(s, nullptr), testing::ExitedWithCode(3), "mirt_check failed");
    // Start 4 lies beyond the size of 3; the random test shows that start equal to the size is
    // accepted for replace_at, so only positions past the end end the process.
    EXPECT_EXIT(mirt_string_set_n(s, s, 4, 1), testing::ExitedWithCode(3), "mirt_check failed");
    EXPECT_EXIT(mirt_string_replace_at(s, 4, 0, "x"), testing::ExitedWithCode(3),
                "mirt_check failed");
    EXPECT_EXIT(mirt_string_size(nullptr), testing::ExitedWithCode(3), "mirt_check failed");
    // s is freed in the parent process so the fixture's heap check still balances.
    mirt_string_free(s);
}

}  // namespace
