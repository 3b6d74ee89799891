/*
 * Unit tests for the element array: capacity growth and zero-filled slots, and that a copy
 * duplicates every owned string and survives freeing its source.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "applications/main/canvas/canvas_element.h"
#include "mirt/core/memmgr.h"

namespace {

void fill(CanvasElement* element, int index) {
    char id[16];
    snprintf(id, sizeof(id), "e%d", index);
    element->id = mirt_strdup(id);
    element->x = (int16_t)index;
    // Types cycle by index (0 text, 1 image, 2 countdown), so three elements cover each kind once.
    switch (index % 3) {
        case 0:
            element->type = CanvasElementTypeText;
            element->text.text_str = mirt_strdup("hello");
            element->text.font = GuiFontBf5x7;
            break;
        case 1:
            element->type = CanvasElementTypeImage;
            element->image.file_path = mirt_string_alloc_printf("/ext/assets/a/%d.bin", index);
            break;
        default:
            element->type = CanvasElementTypeCountdown;
            element->countdown.timestamp = 1000 + index;
            break;
    }
}

TEST(CanvasElements, GrowsByDoublingAndZeroFills) {
    CanvasElementsArray array;
    canvas_elements_init(&array);
    // Pushes 1 to 8 fit the first 8 slots; the ninth doubles capacity to 16.
    const size_t expected_capacity[] = {8, 8, 8, 8, 8, 8, 8, 8, 16, 16};
    for (size_t i = 0; i < 10; i++) {
        CanvasElement* element = canvas_elements_push_back(&array);
        // Checked before fill, so these show that the slot came zeroed.
        EXPECT_EQ(element->id, nullptr);
        EXPECT_EQ(element->timeout, 0u);
        EXPECT_EQ(array.allocated, expected_capacity[i]);
        fill(element, (int)i);
    }
    EXPECT_EQ(array.size, 10u);
    canvas_elements_clear(&array);
    EXPECT_EQ(array.size, 0u);
    // Clear also frees the storage and resets the array, not just its size.
    EXPECT_EQ(array.items, nullptr);
}

TEST(CanvasElements, CopyIsDeep) {
    CanvasElementsArray src;
    CanvasElementsArray dst;
    canvas_elements_init(&src);
    canvas_elements_init(&dst);
    for (int i = 0; i < 3; i++) fill(canvas_elements_push_back(&src), i);
    canvas_elements_copy(&dst, &src);
    ASSERT_EQ(dst.size, 3u);
    for (size_t i = 0; i < 3; i++) {
        // Different pointers with equal contents show that each id was duplicated, not shared.
        EXPECT_NE(dst.items[i].id, src.items[i].id);
        EXPECT_STREQ(dst.items[i].id, src.items[i].id);
        EXPECT_EQ(dst.items[i].type, src.items[i].type);
        EXPECT_EQ(dst.items[i].x, src.items[i].x);
    }
    // Element 0 is text and element 1 is an image, following fill's index cycle.
    EXPECT_NE(dst.items[0].text.text_str, src.items[0].text.text_str);
    EXPECT_STREQ(dst.items[0].text.text_str, "hello");
    EXPECT_NE(dst.items[1].image.file_path, src.items[1].image.file_path);
    EXPECT_STREQ(mirt_string_get_cstr(dst.items[1].image.file_path), "/ext/assets/a/1.bin");
    // Countdown 2 has timestamp 1000 + 2, copied by value.
    EXPECT_EQ(dst.items[2].countdown.timestamp, 1002);
    // The copy outlives its source (ASan reports a shared pointer).
    canvas_elements_clear(&src);
    EXPECT_STREQ(dst.items[0].text.text_str, "hello");
    canvas_elements_clear(&dst);
}

}  // namespace
