/*
 * Handles the "status_lights" console command, which reads red, green and blue as three integers.
 * If any value is missing or outside 0-255, or extra text follows, it prints a usage message and
 * does nothing. Otherwise it runs the static-colour preset with alpha 255 on the StatusLights
 * given as the command's context.
 */
#include "status_lights_cli.h"

#include "mirt/core/record.h"
#include "mirt/core/stdio.h"

namespace {

// Reads one integer from the front of args and trims it off; on a missing or out-of-range value
// *out is left untouched.
bool read_component(MirtString* args, uint8_t* out) {
    int32_t value = 0;
    if (!args_read_int_and_trim(args, &value) || value < 0 || value > 255) return false;
    *out = (uint8_t)value;
    return true;
}

}  // namespace

void status_lights_cli(PipeSide*, MirtString* args, void* context) {
    StatusLightsColor color = {0, 0, 0, 255};
    // Every component is checked before the preset call, whose arguments must be valid.
    if (!read_component(args, &color.r) || !read_component(args, &color.g) ||
        !read_component(args, &color.b) || mirt_string_size(args) != 0) {
        mirt_puts("Usage:\r");
        mirt_puts("status_lights <0-255> <0-255> <0-255>\r");
        return;
    }
    status_lights_run_preset(static_cast<StatusLights*>(context), StatusLightsPresetStaticColor,
                             color);
}

void status_lights_cli_register(StatusLights* lights) {
    auto* registry = static_cast<CliRegistry*>(mirt_record_open(RECORD_CLI));
    cli_registry_add_command(registry, "status_lights", CliCommandFlagParallelSafe,
                             status_lights_cli, lights);
    mirt_record_close(RECORD_CLI);
}
