/*
 * Turns the "back_display" command into calls on the service passed as context. The first word
 * picks the action and the second is its value. "pattern" builds a heap frame of width times
 * height luminance bytes, fills it with back_display_pattern and hands it to back_display_draw.
 * Since that converts the frame before returning, it is freed at once. "brightness" uses the
 * shared parser, "sleep" and "wake" add or release one sleep holder, and anything else prints the
 * usage.
 */
#include "back_display_cli.h"

#include <cstring>

#include "back_display.h"
#include "cli/cli.h"
#include "front_display/display_common.h"
#include "mirt/core/memmgr.h"
#include "mirt/core/string.h"

namespace {

void usage(PipeSide* pipe) {
    display_cli_print(pipe,
                      "Usage: back_display <action> <args>\r\n"
                      "Actions:\r\n"
                      "\tpattern <gradient|white|black> - draw a test pattern\r\n"
                      "\tbrightness <0-100|auto> - set the brightness\r\n"
                      "\tsleep - hold the panel asleep\r\n"
                      "\twake - release one sleep hold\r\n");
}

// Both strings are freed only after every branch has run, so `word`, taken from `value`, is used
// while `value` is still allocated.
void back_display_cli(PipeSide* pipe, MirtString* args, void* context) {
    auto* srv = static_cast<BackDisplaySrv*>(context);
    MirtString* action = mirt_string_alloc();
    MirtString* value = mirt_string_alloc();
    const bool has_action = args_read_string_and_trim(args, action);
    const bool has_value = args_read_string_and_trim(args, value);
    const char* word = mirt_string_get_cstr(value);
    // Pattern and brightness need both words. Sleep and wake test only the action, so a stray
    // value after them is ignored.
    if (has_action && has_value && mirt_string_equal_str(action, "pattern")) {
        const size_t size = back_display_get_width() * back_display_get_height();
        auto* frame = static_cast<uint8_t*>(mirt_malloc(size));
        // The frame is freed on both outcomes; an unknown name leaves it unfilled and nothing is
        // drawn.
        if (back_display_pattern(word, frame)) {
            back_display_draw(srv, frame);
            display_cli_print(pipe, "OK\r\n");
        } else {
            display_cli_print(pipe, "Error! Unknown pattern\r\n");
        }
        mirt_free(frame);
    } else if (has_action && has_value && mirt_string_equal_str(action, "brightness")) {
        uint8_t brightness = 0;
        // The brightness changes only when parsing succeeds; otherwise the service keeps its
        // current value.
        if (display_brightness_parse(word, &brightness)) {
            back_display_set_brightness(srv, brightness);
            display_cli_print(pipe, "OK\r\n");
        } else {
            display_cli_print(pipe, "Error! Unable to parse brightness value\r\n");
        }
    } else if (has_action && mirt_string_equal_str(action, "sleep")) {
        back_display_sleep_mode(srv, true);
        display_cli_print(pipe, "OK\r\n");
    } else if (has_action && mirt_string_equal_str(action, "wake")) {
        back_display_sleep_mode(srv, false);
        display_cli_print(pipe, "OK\r\n");
    } else {
        usage(pipe);
    }
    mirt_string_free(action);
    mirt_string_free(value);
}

}  // namespace

bool back_display_pattern(const char* name, uint8_t* frame) {
    const uint32_t w = back_display_get_width(), h = back_display_get_height();
    uint8_t plain = 0;
    // The y term adds multiples of 256, which the cast drops, so every row is alike: 16 vertical
    // bands from 0 to 240. For example, x = 35, y = 45 gives (3 + 32) * 16 = 560, stored as 48,
    // the same as at y = 0.
    if (strcmp(name, "gradient") == 0) {
        for (uint32_t y = 0; y < h; y++) {
            for (uint32_t x = 0; x < w; x++) {
                frame[y * w + x] = (uint8_t)(((x / 10) + (y / 20) * 16) * 16);
            }
        }
        return true;
    }
    // "white" fills with 255 and "black" keeps 0. Any other name returns false before the frame is
    // touched.
    if (strcmp(name, "white") == 0) {
        plain = 255;
    } else if (strcmp(name, "black") != 0) {
        return false;
    }
    memset(frame, plain, w * h);
    return true;
}

void back_display_cli_register(BackDisplaySrv* srv) {
    // Registration goes through display_cli_register_later with the service as the handler's
    // context.
    display_cli_register_later("back_display", back_display_cli, srv);
}
