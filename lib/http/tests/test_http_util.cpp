// Header, query, URL-decoding and glob helpers.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "http/http.h"

namespace {

// Expected outcome of one http_get_var call. As the cases show, result is the decoded length on
// success, -1 when the name is absent, -2 when the value does not fit dst_len, and -3 on a
// malformed percent escape; value is compared only when result is non-negative.
struct VarCase {
    const char* query;
    const char* name;
    size_t dst_len;
    int result;
    const char* value;
};

TEST(HttpUtil, GetVar) {
    const VarCase cases[] = {
        {"a=1&b=two", "b", 16, 3, "two"},
        {"a=1&b=two", "a", 16, 1, "1"},
        {"a=1&b=two", "c", 16, -1, ""},
        {"ab=1&b=2", "b", 16, 1, "2"},  // no match on a name's suffix
        {"x-api-token=ab%20c+d", "x-api-token", 16, 6, "ab c d"},
        {"k=", "k", 16, 0, ""},
        {"k", "k", 16, 0, ""},
        {"k=12345678", "k", 8, -2, ""},  // 8 chars do not fit 8 bytes with the NUL
        {"k=1234567", "k", 8, 7, "1234567"},
        {"k=%zz", "k", 16, -3, ""},
        {"k=%4", "k", 16, -3, ""},
        {"", "k", 16, -1, ""},
    };
    for (const auto& c : cases) {
        char dst[32];
        // Prefilling with 'X' makes a missing NUL terminator show up as a mismatch in
        // EXPECT_STREQ.
        memset(dst, 'X', sizeof(dst));
        // dst_len may be smaller than the real 32-byte array, so the capacity limit is tested
        // without writing past dst.
        int r = http_get_var(http_str(c.query), c.name, dst, c.dst_len);
        EXPECT_EQ(r, c.result) << c.query << " " << c.name;
        if (r >= 0) {
            EXPECT_STREQ(dst, c.value) << c.query;
        }
    }
}

TEST(HttpUtil, QueryRawKeepsEncoding) {
    // The raw lookup returns a view into the query, still percent-encoded. A name with no '='
    // gives a non-null pointer of length zero, while an absent name gives a null pointer.
    HttpStr v = http_query_raw(http_str("a=%41b&c"), "a");
    ASSERT_NE(v.ptr, nullptr);
    EXPECT_EQ(std::string(v.ptr, v.len), "%41b");
    HttpStr c = http_query_raw(http_str("a=%41b&c"), "c");
    ASSERT_NE(c.ptr, nullptr);
    EXPECT_EQ(c.len, 0u);
    EXPECT_EQ(http_query_raw(http_str("a=1"), "b").ptr, nullptr);
}

struct DecodeCase {
    const char* in;
    bool form;
    int result;
    const char* out;
};

TEST(HttpUtil, UrlDecode) {
    const DecodeCase cases[] = {
        {"a%2Fb", false, 3, "a/b"}, {"a+b", false, 3, "a+b"}, {"a+b", true, 3, "a b"},
        {"%", false, -1, ""},       {"%1", false, -1, ""},    {"%g1", false, -1, ""},
        {"", false, 0, ""},         {"%00x", false, 2, ""},
    };
    for (const auto& c : cases) {
        char dst[16];
        int r = http_url_decode(c.in, strlen(c.in), dst, sizeof(dst), c.form);
        EXPECT_EQ(r, c.result) << c.in;
        // An empty expected string skips the content check. For "%00x" the decoded bytes begin
        // with a NUL, so only the length 2 is checked.
        if (r > 0 && c.out[0]) {
            EXPECT_EQ(std::string(dst, (size_t)r), c.out) << c.in;
        }
    }
    char small[3];
    // Three bytes cannot hold the decoded "abc": the decoder needs room beyond the decoded length
    // and returns -1.
    EXPECT_EQ(http_url_decode("abc", 3, small, sizeof(small), false), -1);
}

struct MatchCase {
    const char* text;
    const char* pattern;
    bool match;
};

// As these cases show, a pattern must cover the whole text, so "GET" rejects "GETX". '?' takes
// exactly one character, '*' may span several or none, and "/a/#" takes the rest of a path across
// slashes.
TEST(HttpUtil, Match) {
    const MatchCase cases[] = {
        {"GET", "GET", true},
        {"GET", "*", true},
        {"", "*", true},
        {"POST", "GET", false},
        {"GETX", "GET", false},
        {"/api/version", "*/version", true},
        {"/api/version/x", "*/version", false},
        {"/a/b/c", "/a/#", true},
        {"abc", "a?c", true},
        {"ac", "a?c", false},
        {"aXbXc", "a*b*c", true},
        {"aXbX", "a*b*c", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(http_match(http_str(c.text), c.pattern), c.match) << c.text << " ~ " << c.pattern;
    }
}

TEST(HttpUtil, HeaderLookupIgnoresCase) {
    HttpMessage hm{};
    hm.headers[0] = {http_str("Content-Type"), http_str("text/plain")};
    hm.headers[1] = {http_str("X-API-Token"), http_str("secret")};
    hm.header_count = 2;
    // The header name is matched ignoring case, but http_str_eq on the value is case-sensitive;
    // http_str_ieq is the case-insensitive comparison.
    HttpStr* v = http_get_header(&hm, "x-api-token");
    ASSERT_NE(v, nullptr);
    EXPECT_TRUE(http_str_eq(*v, "secret"));
    EXPECT_FALSE(http_str_eq(*v, "Secret"));
    EXPECT_TRUE(http_str_ieq(*v, "SECRET"));
    EXPECT_EQ(http_get_header(&hm, "X-API-Sem-Ver"), nullptr);
}

TEST(HttpUtil, IobufDelAndAddress) {
    uint8_t bytes[] = {'a', 'b', 'c', 'd', 'e'};
    HttpIobuf io{bytes, 5, 5};
    // Removing 2 bytes at offset 1 drops "bc" and moves "de" down, so the length goes from 5 to 3.
    http_iobuf_del(&io, 1, 2);
    EXPECT_EQ(std::string((char*)io.buf, io.len), "ade");
    // A count past the end is clipped to what follows the offset: from "ade" only "e" goes,
    // leaving "ad".
    http_iobuf_del(&io, 2, 100);
    EXPECT_EQ(std::string((char*)io.buf, io.len), "ad");
    HttpAddr a{};
    a.ip[0] = 127;
    a.ip[3] = 1;
    a.port = 8080;
    char buf[64];
    EXPECT_STREQ(http_addr_to_string(&a, buf, sizeof(buf)), "127.0.0.1:8080");
    EXPECT_STREQ(http_status_text(431), "Request Header Fields Too Large");
}

}  // namespace
