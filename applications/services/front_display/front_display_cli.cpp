/*
 * Handles the "front_display" command. It reads an action and one argument, then takes one of two
 * paths. For "pattern" it fills a scratch frame with a named test pattern and hands it to the
 * service. For "brightness" it parses the value and passes it on as a request. The service pointer
 * given at registration comes back as the command context.
 */
#include "front_display_cli.h"

#include <cstring>

#include "cli/cli.h"
#include "display_common.h"
#include "front_display.h"
#include "led_driver.h"
#include "mirt/core/memmgr.h"
#include "mirt/core/string.h"

namespace {

void usage(PipeSide* pipe) {
    display_cli_print(pipe,
                      "Usage: front_display <action> <args>\r\n"
                      "Actions:\r\n"
                      "\tpattern <gradient|white|black|red|green|blue> - draw a test pattern\r\n"
                      "\tbrightness <0-100|auto> - set the brightness\r\n");
}

void front_display_cli(PipeSide* pipe, MirtString* args, void* context) {
    auto* srv = static_cast<FrontDisplaySrv*>(context);
    MirtString* action = mirt_string_alloc();
    MirtString* value = mirt_string_alloc();
    // Both words must be present for either action. A bare "front_display pattern" leaves ok false
    // and prints the usage text. `word` is read even then, but it is only used when ok is true.
    const bool ok =
        args_read_string_and_trim(args, action) && args_read_string_and_trim(args, value);
    const char* word = mirt_string_get_cstr(value);
    if (ok && mirt_string_equal_str(action, "pattern")) {
        // The frame only needs to live for this call, because front_display_draw returns once the
        // service has copied it. That is why it can be freed right after.
        auto* frame = static_cast<uint8_t*>(mirt_malloc(FRONT_DISPLAY_FRAME_SIZE));
        if (front_display_pattern(word, frame)) {
            front_display_draw(srv, frame);
            display_cli_print(pipe, "OK\r\n");
        } else {
            display_cli_print(pipe, "Error! Unknown pattern\r\n");
        }
        mirt_free(frame);
    } else if (ok && mirt_string_equal_str(action, "brightness")) {
        uint8_t brightness = 0;
        if (display_brightness_parse(word, &brightness)) {
            // This only queues the request: the service sanitizes it again, saves it and applies
            // it later. "OK" therefore does not mean the setting was already stored.
            front_display_set_brightness(srv, brightness);
            display_cli_print(pipe, "OK\r\n");
        } else {
            display_cli_print(pipe, "Error! Unable to parse brightness value\r\n");
        }
    } else {
        usage(pipe);
    }
    mirt_string_free(action);
    mirt_string_free(value);
}

}  // namespace

// Each of the LED_DRIVER_SLOTS pixels takes 3 bytes at p * 3. For the gradient, p gives the column
// and row. For example, p = 75 is x = 3, y = 1, which yields blue 19, green 20 and red 8. The
// casts keep only the low 8 bits.
bool front_display_pattern(const char* name, uint8_t* frame) {
    struct Plain {
        const char* name;
        uint8_t b, g, r;
    };
    static const Plain plains[] = {{"white", 255, 255, 255},
                                   {"black", 0, 0, 0},
                                   {"red", 0, 0, 255},
                                   {"green", 0, 255, 0},
                                   {"blue", 255, 0, 0}};
    // Names match exactly and case-sensitively. "gradient" is tried first, then the plain colours
    // in table order.
    if (strcmp(name, "gradient") == 0) {
        for (uint32_t p = 0; p < LED_DRIVER_SLOTS; p++) {
            const uint32_t x = p % FRONT_DISPLAY_WIDTH, y = p / FRONT_DISPLAY_WIDTH;
            frame[p * 3 + 0] = (uint8_t)(3 * x + 10);
            frame[p * 3 + 1] = (uint8_t)(15 * y + 5);
            frame[p * 3 + 2] = (uint8_t)(2 * (x + y));
        }
        return true;
    }
    for (const Plain& plain : plains) {
        if (strcmp(name, plain.name) != 0) continue;
        for (uint32_t p = 0; p < LED_DRIVER_SLOTS; p++) {
            frame[p * 3 + 0] = plain.b;
            frame[p * 3 + 1] = plain.g;
            frame[p * 3 + 2] = plain.r;
        }
        return true;
    }
    return false;
}

void front_display_cli_register(FrontDisplaySrv* srv) {
    display_cli_register_later("front_display", front_display_cli, srv);
}
