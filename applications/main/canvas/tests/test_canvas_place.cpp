/*
 * Table-driven tests of the placement helpers for the front display. Every placement case uses a
 * 72x16 front, so the expected offset is the anchor point minus the aligned corner: for example,
 * BottomMid at (30,10) gives 30 - 72/2 = -6 and 10 - 16 = -6. Further cases cover text nudges per
 * font and vertical alignment, alignment bitmasks, and the timeout in seconds taken from a fixed
 * timeout or an absolute end time.
 */
#include <gtest/gtest.h>

#include "applications/main/canvas/canvas_place.h"

namespace {

constexpr int32_t kFrontW = 72;
constexpr int32_t kFrontH = 16;

TEST(CanvasPlace, AnchorPointLandsOnXY) {
    struct Case {
        Align align;
        int32_t x, y;
        int32_t offset_x, offset_y;
    };
    const Case cases[] = {
        {AlignDefault, 3, 4, 3, 4},        {AlignTopLeft, 3, 4, 3, 4},
        {AlignTopMid, 36, 0, 0, 0},        {AlignTopRight, 70, 1, -2, 1},
        {AlignBottomLeft, 0, 16, 0, 0},    {AlignBottomMid, 30, 10, -6, -6},
        {AlignBottomRight, 72, 16, 0, 0},  {AlignLeftMid, 5, 8, 5, 0},
        {AlignRightMid, 60, 2, -12, -6},   {AlignCenter, 36, 8, 0, 0},
        {AlignCenter, -40, 300, -76, 292},
    };
    for (const Case& c : cases) {
        // Both outputs start at 99, so a case that leaves an output unwritten fails instead of
        // passing by chance.
        int32_t ox = 99;
        int32_t oy = 99;
        canvas_place_offset(c.align, kFrontW, kFrontH, c.x, c.y, 0, &ox, &oy);
        EXPECT_EQ(ox, c.offset_x) << (int)c.align;
        EXPECT_EQ(oy, c.offset_y) << (int)c.align;
    }
    // Odd sizes: the centre is rounded toward zero.
    int32_t ox;
    int32_t oy;
    // With 7/2 and 5/2 truncated to 3 and 2, the anchor (3,2) gives 0 in both axes; the expected
    // oy of -1 reflects the -1 passed as the last argument.
    canvas_place_offset(AlignCenter, 7, 5, 3, 2, -1, &ox, &oy);
    EXPECT_EQ(ox, 0);
    EXPECT_EQ(oy, -1);
}

TEST(CanvasPlace, TextNudgeByFontAndVerticalAlign) {
    struct Case {
        GuiFont font;
        Align align;
        int32_t nudge;
    };
    const Case cases[] = {
        {GuiFontBf4x5, AlignCenter, -1},   {GuiFontBf5x7CondensedNumerals, AlignCenter, -1},
        {GuiFontBf5x7, AlignCenter, -1},   {GuiFontBf7x10, AlignCenter, 0},
        {GuiFontBf4x5, AlignTopLeft, -2},  {GuiFontBf7x10, AlignDefault, -2},
        {GuiFontBf5x7, AlignBottomMid, 0}, {GuiFontBf7x10, AlignBottomRight, 2},
        {GuiFontBf7x10, AlignLeftMid, 0},  {GuiFontBf4x5, AlignRightMid, -1},
    };
    // Only GuiFontBf7x10 with a centred alignment expects no nudge; the three smaller fonts
    // centred expect -1.
    for (const Case& c : cases) {
        EXPECT_EQ(canvas_text_nudge_y(c.font, c.align), c.nudge)
            << (int)c.font << " " << (int)c.align;
    }
}

TEST(CanvasPlace, AlignBitmasks) {
    EXPECT_EQ(canvas_align_bitmask(AlignDefault), AlignBitmaskLeft | AlignBitmaskTop);
    EXPECT_EQ(canvas_align_bitmask(AlignBottomMid), AlignBitmaskHorCenter | AlignBitmaskBottom);
    EXPECT_EQ(canvas_align_bitmask(AlignRightMid), AlignBitmaskRight | AlignBitmaskVerCenter);
    EXPECT_EQ(canvas_align_bitmask(AlignCenter), AlignBitmaskHorCenter | AlignBitmaskVerCenter);
}

TEST(CanvasPlace, EffectiveTimeout) {
    struct Case {
        uint32_t timeout;
        int64_t display_until;
        int64_t now;
        uint32_t seconds;
    };
    // A nonzero timeout is expected as given. Otherwise the result is the seconds from now to
    // display_until (1010 - 1000 = 10), at least 1 when the end is now or past, and capped at
    // CANVAS_TIMEOUT_MAX_S.
    const Case cases[] = {
        {10, 0, 1000, 10},
        {0, 0, 1000, 0},
        {0, 1010, 1000, 10},
        {0, 900, 1000, 1},   // in the past: one second
        {0, 1000, 1000, 1},  // now: one second
        {0, 1, 1000, 1},
        {0, 1000 + 10'000'000, 1000, CANVAS_TIMEOUT_MAX_S},  // too far for the timer: capped
        {CANVAS_TIMEOUT_MAX_S, 0, 0, CANVAS_TIMEOUT_MAX_S},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(canvas_effective_timeout(c.timeout, c.display_until, c.now), c.seconds)
            << c.timeout << " " << c.display_until;
    }
}

}  // namespace
