// Debug command "gpio": drives the supply and enable lines by name.
#include <cstring>

#include "applications/services/cli_commands_common/cli_commands.h"
#include "mirt/core/stdio.h"
#include "mirt_hal/gpio.h"

namespace {

// Name-to-pin table that cli_command_gpio searches and print_usage lists. Names must stay unique,
// because the search does not stop at the first match and a duplicate name would write both pins.
const struct {
    const char* name;
    MirtHalGpioPin pin;
} kPins[] = {
    {"en_back_disp", MirtHalGpioPinBackPower},
    {"en_front_disp", MirtHalGpioPinFrontPower},
    {"en_audio", MirtHalGpioPinAudioCtrl},
};

void print_usage() {
    mirt_puts("Usage:\r");
    mirt_puts("gpio <pin_name> <0|1>\t - Set gpio value\r");
    mirt_printf("Pins: ");
    for (size_t i = 0; i < MIRT_ARRAY_SIZE(kPins); i++) {
        mirt_printf("%s%s", i ? ", " : "", kPins[i].name);
    }
    mirt_printf("\r\n");
}

}  // namespace

void cli_command_gpio(PipeSide*, MirtString* args, void*) {
    MirtString* name = mirt_string_alloc();
    int32_t value = -1;
    // Parsing succeeds only for exactly a name and a 0 or 1 with nothing after it. "gpio en_audio
    // 1" passes, while "gpio en_audio 2" and "gpio en_audio 1 x" fail and end in the usage text.
    const bool parsed = args_read_string_and_trim(args, name) &&
                        args_read_int_and_trim(args, &value) && (value == 0 || value == 1) &&
                        mirt_string_empty(args);
    bool done = false;
    for (const auto& entry : kPins) {
        if (!parsed || !mirt_string_equal_str(name, entry.name)) continue;
        mirt_hal_gpio_write(entry.pin, value == 1);
        mirt_printf("Pin %s => %u", entry.name, (unsigned)value);
        done = true;
    }
    // Reached both when parsing failed and when the name matched no row.
    if (!done) print_usage();
    mirt_string_free(name);
}
