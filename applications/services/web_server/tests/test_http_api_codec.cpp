// The pure pieces of the storage, screen and input routes: run-length encoding and 4-bit
// packing of frames, card paths, app ids, JSON escaping and key names.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "applications/services/web_server/http_api/http_api_input.h"
#include "applications/services/web_server/http_api/http_api_paths.h"
#include "applications/services/web_server/http_api/http_api_screen_codec.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Gives the encoder a buffer of `capacity` bytes and trims the result to the returned length, so a
// refused input comes back as an empty vector.
Bytes encode(const Bytes& data, size_t block, size_t capacity = SCREEN_ENCODED_CAPACITY) {
    Bytes out(capacity);
    out.resize(screen_rle_encode(data.data(), data.size(), block, out.data(), capacity));
    return out;
}

// The decoder counterpart, with room for 16384 bytes unless a test passes a smaller limit.
Bytes decode(const Bytes& data, size_t block, size_t capacity = 16384) {
    Bytes out(capacity);
    out.resize(screen_rle_decode(data.data(), data.size(), block, out.data(), capacity));
    return out;
}

// `count` copies of one block.
Bytes repeat(const Bytes& block, size_t count) {
    Bytes out;
    for (size_t i = 0; i < count; i++) out.insert(out.end(), block.begin(), block.end());
    return out;
}

Bytes concat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

TEST(ScreenRle, EncodesRecordsAsSpecified) {
    const Bytes a = {1, 2, 3};
    const Bytes b = {4, 5, 6};
    struct Case {
        const char* name;
        Bytes input;
        Bytes expected;
    };
    // The expected records pin the format. A control byte with the high bit set (0x81, 0x82) is
    // followed by as many literal blocks as its low seven bits count. A smaller value is a repeat
    // count followed by one block. Repeats start at three equal blocks. 128 blocks split into a
    // 127 repeat and a one-block literal. Each case is also decoded back to its input.
    const Case cases[] = {
        {"one block", a, concat({{0x81}, a})},
        {"two equal blocks stay literal", repeat(a, 2), concat({{0x82}, a, a})},
        {"three equal blocks repeat", repeat(a, 3), concat({{3}, a})},
        {"127 in one record", repeat(a, 127), concat({{127}, a})},
        {"128 split", repeat(a, 128), concat({{127}, a, {0x81}, a})},
        {"literal then run", concat({b, repeat(a, 4)}), concat({{0x81}, b, {4}, a})},
        {"run then literal", concat({repeat(a, 3), b, a}), concat({{3}, a, {0x82}, b, a})},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(encode(c.input, 3), c.expected) << c.name;
        EXPECT_EQ(decode(c.expected, 3), c.input) << c.name;
    }
}

TEST(ScreenRle, RoundTripsFramesOfBothDisplays) {
    // A fixed seed, so the random frames are the same on every run.
    std::mt19937 rng(7);
    struct Case {
        const char* name;
        size_t len;
        size_t block;
        int kind;  // 0 zero, 1 random, 2 stripes, 3 random runs
    };
    const Case cases[] = {
        {"front black", SCREEN_FRONT_FRAME_SIZE, 3, 0},
        {"front noise", SCREEN_FRONT_FRAME_SIZE, 3, 1},
        {"front stripes", SCREEN_FRONT_FRAME_SIZE, 3, 2},
        {"front runs", SCREEN_FRONT_FRAME_SIZE, 3, 3},
        {"back black", SCREEN_BACK_PACKED_SIZE, 2, 0},
        {"back noise", SCREEN_BACK_PACKED_SIZE, 2, 1},
        {"back stripes", SCREEN_BACK_PACKED_SIZE, 2, 2},
        {"back runs", SCREEN_BACK_PACKED_SIZE, 2, 3},
    };
    for (const Case& c : cases) {
        Bytes frame(c.len);
        for (size_t i = 0; i < c.len; i++) {
            switch (c.kind) {
                case 1:
                    frame[i] = (uint8_t)rng();
                    break;
                case 2:
                    // Switches between 0 and 0xFF every five blocks, so the frame is made of
                    // five-block runs.
                    frame[i] = (uint8_t)((i / c.block / 5) % 2 ? 0xFF : 0);
                    break;
                case 3:
                    // The divisor is drawn again for every byte, which gives uneven runs mixing
                    // repeats and literals.
                    frame[i] = (uint8_t)((i / c.block / (1 + rng() % 8)) * 37);
                    break;
                default:
                    break;
            }
        }
        const Bytes encoded = encode(frame, c.block);
        ASSERT_FALSE(encoded.empty()) << c.name;
        // The encoded size must stay strictly below the capacity, noise included.
        EXPECT_LT(encoded.size(), SCREEN_ENCODED_CAPACITY) << c.name;
        EXPECT_EQ(decode(encoded, c.block), frame) << c.name;
        if (c.kind == 0) {
            // One repeat record per 127 blocks.
            const size_t records = (c.len / c.block + 126) / 127;
            EXPECT_EQ(encoded.size(), records * (1 + c.block)) << c.name;
        }
    }
}

TEST(ScreenRle, RefusesWhatDoesNotFitAndMalformedInput) {
    // Noise needs a control byte per 127 blocks on top of the data.
    const Bytes noise = {1, 2, 3, 4, 5, 6, 7, 8, 9};
    // Nine bytes are three different blocks, so they form one literal record: one control byte
    // plus nine data bytes makes 10. That is refused with capacity 10 and accepted with 11.
    EXPECT_EQ(encode(noise, 3, 10).size(), 0u);   // 10 bytes would reach the capacity
    EXPECT_EQ(encode(noise, 3, 11).size(), 10u);  // fits
    const Bytes malformed[] = {
        {0x00, 1, 2, 3},  // zero repeat
        {0x80, 1, 2, 3},  // empty literal
        {0x82, 1, 2, 3},  // literal cut short
        {0x05, 1, 2},     // repeat cut short
    };
    // Each malformed input decodes to nothing rather than to a partial frame.
    for (const Bytes& m : malformed) EXPECT_EQ(decode(m, 3).size(), 0u);
    // More output than the decoder may write.
    EXPECT_EQ(decode({127, 1, 2, 3}, 3, 100).size(), 0u);
}

TEST(ScreenPack, EvenPixelToLowNibbleOddToHigh) {
    const Bytes source = {0x12, 0x34, 0xFF, 0x00, 0x0F, 0xF0, 0xAB, 0xCD};
    Bytes packed(source.size() / 2);
    screen_pack_4bit(source.data(), source.size(), packed.data());
    // Only the high nibble of each source byte survives. 0x12 and 0x34 give a low nibble of 1 and
    // a high nibble of 3, which is 0x31.
    EXPECT_EQ(packed, (Bytes{0x31, 0x0F, 0xF0, 0xCA}));
    Bytes unpacked(source.size());
    screen_unpack_4bit(packed.data(), packed.size(), unpacked.data());
    // Unpacking puts each nibble back as a high nibble over a zero low nibble, so the source's
    // lower four bits are lost.
    for (size_t i = 0; i < source.size(); i++) EXPECT_EQ(unpacked[i], source[i] & 0xF0) << i;
    // In place, as the snapshot route packs.
    Bytes in_place = source;
    // Packing over the source buffer itself must leave the same bytes in its first half.
    screen_pack_4bit(in_place.data(), in_place.size(), in_place.data());
    in_place.resize(packed.size());
    EXPECT_EQ(in_place, packed);
}

TEST(ApiPaths, StoragePaths) {
    struct Case {
        const char* value;
        const char* result;  // null: refused
    };
    // Only "/ext" and paths under it pass, with a trailing slash dropped. A ".." segment, a
    // backslash or a line break is refused, while ".." inside a name such as "a..b" is kept.
    const Case cases[] = {
        {"/ext", "/ext"},
        {"/ext/", "/ext"},
        {"/ext/a/b.txt", "/ext/a/b.txt"},
        {"/ext/dir/", "/ext/dir"},
        {"/ext/a..b", "/ext/a..b"},
        {"/int/x", nullptr},
        {"/extra", nullptr},
        {"ext/x", nullptr},
        {"", nullptr},
        {"/ext/../bkp", nullptr},
        {"/ext/a/..", nullptr},
        {"/ext\\..\\x", nullptr},
        {"/ext/a\r\nX: y", nullptr},
        {"/data/x", nullptr},
    };
    MirtString* out = mirt_string_alloc();
    for (const Case& c : cases) {
        const bool ok = http_api_storage_path(c.value, out);
        EXPECT_EQ(ok, c.result != nullptr) << c.value;
        if (ok && c.result) {
            EXPECT_STREQ(mirt_string_get_cstr(out), c.result) << c.value;
        }
    }
    mirt_string_set_str(out, "/ext");
    EXPECT_TRUE(http_api_storage_path_is_root(out));
    mirt_string_set_str(out, "/ext/a");
    EXPECT_FALSE(http_api_storage_path_is_root(out));
    mirt_string_free(out);
}

TEST(ApiPaths, SanityAndAppIds) {
    EXPECT_TRUE(http_api_path_is_sane("/ext/assets/app/x.png"));
    EXPECT_TRUE(http_api_path_is_sane("/ext/assets/app/x..png"));
    EXPECT_FALSE(http_api_path_is_sane("../x"));
    EXPECT_FALSE(http_api_path_is_sane("/ext/assets/app/../x"));
    EXPECT_FALSE(http_api_path_is_sane("/ext/assets/app\\..\\x"));

    // Ids of up to 31 characters pass and 32 fail. ".", "..", slashes, spaces, backslashes and "%"
    // are refused.
    const char* valid[] = {"canvas", "my_app-2", "a", "a.b", "0123456789012345678901234567890"};
    for (const char* id : valid) EXPECT_TRUE(http_api_app_id_is_valid(id)) << id;
    const char* invalid[] = {
        "", ".", "..", "a/b", "../x", "a b", "a\\b", "%2e", "01234567890123456789012345678901"};
    for (const char* id : invalid) EXPECT_FALSE(http_api_app_id_is_valid(id)) << id;
}

TEST(ApiPaths, JsonEscaping) {
    MirtString* out = mirt_string_alloc();
    http_api_json_escape_cat(out, "a\"b\\c\n\x01%s");
    EXPECT_STREQ(mirt_string_get_cstr(out), "a\\\"b\\\\c\\u000a\\u0001%s");
    mirt_string_free(out);
}

TEST(ApiInputKeys, NamesAndPrefixes) {
    struct Case {
        const char* value;
        bool found;
        InputKey key;
    };
    // A prefix selects a key. Where names share a prefix, these cases fix the choice: "s" gives
    // Start and "o" gives Ok. Text that is unknown, empty or longer than any name is not found.
    const Case cases[] = {
        {"up", true, InputKeyDown}, {"down", true, InputKeyUp},     {"ok", true, InputKeyOk},
        {"s", true, InputKeyStart}, {"se", true, InputKeySettings}, {"a", true, InputKeyApps},
        {"o", true, InputKeyOk},    {"of", true, InputKeyOff},      {"x", false, InputKeyUp},
        {"", false, InputKeyUp},    {"okk", false, InputKeyUp},     {"vesk", true, InputKeyVesk},
    };
    for (const Case& c : cases) {
        InputKey key = InputKeyMAX;
        EXPECT_EQ(http_api_input_key_by_prefix(c.value, &key), c.found) << c.value;
        if (c.found) {
            EXPECT_EQ(key, c.key) << c.value;
        }
    }
}

}  // namespace
