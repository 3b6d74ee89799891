/*
 * Turns an Align value into horizontal and vertical bits. Those bits are used to place a widget
 * and to pick a per-font vertical nudge for text. The file also derives an element's timer length
 * from its time-out or its end time.
 */
#include "applications/main/canvas/canvas_place.h"

#include "mirt/core/check.h"

uint8_t canvas_align_bitmask(Align align) {
    // Indexed by Align value; AlignDefault is treated as top-left.
    static const uint8_t kMasks[AlignMax] = {
        AlignBitmaskLeft | AlignBitmaskTop,             // AlignDefault
        AlignBitmaskLeft | AlignBitmaskTop,             // AlignTopLeft
        AlignBitmaskHorCenter | AlignBitmaskTop,        // AlignTopMid
        AlignBitmaskRight | AlignBitmaskTop,            // AlignTopRight
        AlignBitmaskLeft | AlignBitmaskBottom,          // AlignBottomLeft
        AlignBitmaskHorCenter | AlignBitmaskBottom,     // AlignBottomMid
        AlignBitmaskRight | AlignBitmaskBottom,         // AlignBottomRight
        AlignBitmaskLeft | AlignBitmaskVerCenter,       // AlignLeftMid
        AlignBitmaskRight | AlignBitmaskVerCenter,      // AlignRightMid
        AlignBitmaskHorCenter | AlignBitmaskVerCenter,  // AlignCenter
    };
    mirt_check(align < AlignMax);
    return kMasks[align];
}

int32_t canvas_text_nudge_y(GuiFont font, Align align) {
    const uint8_t mask = canvas_align_bitmask(align);
    // Example: GuiFontBf7x10 aligned bottom moves 2 pixels down and top-aligned moves 2 up; the
    // three small fonts never move down.
    switch (font) {
        case GuiFontBf4x5:
        case GuiFontBf5x7CondensedNumerals:
        case GuiFontBf5x7:
            if (mask & AlignBitmaskBottom) return 0;
            return (mask & AlignBitmaskVerCenter) ? -1 : -2;
        case GuiFontBf7x10:
            if (mask & AlignBitmaskBottom) return 2;
            return (mask & AlignBitmaskVerCenter) ? 0 : -2;
        default:
            mirt_crash("canvas: font not allowed");
    }
}

void canvas_place_offset(Align align, int32_t width, int32_t height, int32_t x, int32_t y,
                         int32_t nudge_y, int32_t* offset_x, int32_t* offset_y) {
    const uint8_t mask = canvas_align_bitmask(align);
    // Example: AlignRightMid in a 128 x 64 parent with x 120, y 32 gives anchor (128, 32) and
    // offset (-8, 0) before the nudge.
    int32_t anchor_x = 0;
    if (mask & AlignBitmaskRight) {
        anchor_x = width;
    } else if (mask & AlignBitmaskHorCenter) {
        anchor_x = width / 2;
    }
    int32_t anchor_y = 0;
    if (mask & AlignBitmaskBottom) {
        anchor_y = height;
    } else if (mask & AlignBitmaskVerCenter) {
        anchor_y = height / 2;
    }
    *offset_x = x - anchor_x;
    *offset_y = y - anchor_y + nudge_y;
}

// Examples with now 1000: timeout 30 gives 30 whatever display_until is. Timeout 0 with
// display_until 1090 gives 90. Display_until 900, already past, gives the minimum 1. Timeout
// 5000000 is cut to 4294967.
uint32_t canvas_effective_timeout(uint32_t timeout, int64_t display_until, int64_t now_utc) {
    int64_t seconds = 0;
    if (timeout != 0) {
        seconds = timeout;
    } else if (display_until >= 1) {
        // Both sides are bounded by the parser (display_until) and the clock, so no overflow.
        seconds = display_until - now_utc;
        if (seconds < 1) seconds = 1;
    }
    return seconds > CANVAS_TIMEOUT_MAX_S ? CANVAS_TIMEOUT_MAX_S : (uint32_t)seconds;
}
