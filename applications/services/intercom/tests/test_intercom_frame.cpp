// The frame format on its own: check value and validity rules.
#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "coprocessor/coprocessor_frame.h"
#include "intercom/intercom_frame.h"

namespace {

// "abc" pins the polynomial and byte order; zero bytes return the initial value 0 unchanged.
TEST(IntercomFrame, CheckValueOfAbc) {
    const uint8_t abc[] = {'a', 'b', 'c'};
    EXPECT_EQ(intercom_crc16(abc, sizeof(abc)), 0x28DB);
    EXPECT_EQ(intercom_crc16(abc, 0), 0);
}

// The firmware's byte-wise form against the co-processor model's bit-serial one.
TEST(IntercomFrame, CheckValueMatchesBitSerialForm) {
    // A fixed seed keeps the data repeatable; 1022 is header plus full payload, the most bytes a
    // check value ever covers.
    std::mt19937 random(7);
    for (size_t size : {1u, 2u, 3u, 17u, 1022u}) {
        std::vector<uint8_t> data(size);
        for (auto& b : data) b = (uint8_t)random();
        EXPECT_EQ(intercom_crc16(data.data(), size), coprocessor::crc16(data.data(), size))
            << "size " << size;
    }
}

struct ValidityCase {
    const char* name;
    uint16_t data_size;
    void (*change)(IntercomFrame* frame);  // applied after the frame was filled (may be null)
    bool valid;
};

// Each case fills a frame of data_size bytes on channel 3, applies its change and expects
// is_valid's verdict. Changes inside the checked bytes (header, used payload, check) invalidate;
// bytes past data_size do not, e.g. data[10] with data_size 10 sits at offset 13, just past
// checked bytes 0..12.
TEST(IntercomFrame, Validity) {
    const ValidityCase cases[] = {
        {"empty payload", 0, nullptr, true},
        {"largest payload", 1019, nullptr, true},
        {"size 1020", 1019, [](IntercomFrame* f) { f->data_size = 1020; }, false},
        {"size 0xFFFF", 10, [](IntercomFrame* f) { f->data_size = 0xFFFF; }, false},
        {"used byte changed", 10, [](IntercomFrame* f) { f->data[9] ^= 0x01; }, false},
        {"byte after data_size changed", 10, [](IntercomFrame* f) { f->data[10] ^= 0xFF; }, true},
        {"last unused byte changed", 0, [](IntercomFrame* f) { f->data[1018] = 0x42; }, true},
        {"channel changed", 10, [](IntercomFrame* f) { f->channel_id = 4; }, false},
        {"size shrunk", 10, [](IntercomFrame* f) { f->data_size = 9; }, false},
        {"check changed", 10, [](IntercomFrame* f) { f->check ^= 0x8000; }, false},
    };
    for (const ValidityCase& c : cases) {
        IntercomFrame frame;
        // Non-zero filler shows that fill leaves unused bytes alone and that the check ignores
        // them.
        memset(&frame, 0xA5, sizeof(frame));
        std::vector<uint8_t> payload(c.data_size);
        for (size_t i = 0; i < payload.size(); i++) payload[i] = (uint8_t)(i * 7 + 1);
        intercom_frame_fill(&frame, 3, payload.data(), payload.size());
        if (c.change) c.change(&frame);
        EXPECT_EQ(intercom_frame_is_valid(&frame), c.valid) << c.name;
    }
}

TEST(IntercomFrame, FillWritesTheWireLayout) {
    IntercomFrame frame{};
    const uint8_t payload[] = {0x10, 0x20, 0x30};
    intercom_frame_fill(&frame, 7, payload, sizeof(payload));
    const auto* bytes = reinterpret_cast<const uint8_t*>(&frame);
    EXPECT_EQ(bytes[0], 7);
    // The size 3 is stored low byte first: bytes 1 and 2 hold 3 and 0.
    EXPECT_EQ(bytes[1], 3);  // little-endian size
    EXPECT_EQ(bytes[2], 0);
    EXPECT_EQ(memcmp(bytes + 3, payload, sizeof(payload)), 0);
    // Check over 6 bytes, 3 header plus 3 payload, stored at offsets 1022 and 1023 low byte first.
    const uint16_t check = intercom_crc16(bytes, 6);
    EXPECT_EQ(bytes[1022], check & 0xFF);
    EXPECT_EQ(bytes[1023], check >> 8);
    // The co-processor's parser accepts exactly this frame.
    coprocessor::Frame copy;
    // The co-processor model parses the same bytes with its own code, so both sides must agree on
    // the layout.
    memcpy(copy.data(), bytes, copy.size());
    uint8_t channel = 0;
    const uint8_t* data = nullptr;
    size_t size = 0;
    ASSERT_TRUE(coprocessor::parse_frame(copy, &channel, &data, &size));
    EXPECT_EQ(channel, 7);
    EXPECT_EQ(size, 3u);
}

}  // namespace
