/*
 * Plays a Lottie file on one display until the CLI session ends. cli_command_lottie reads the
 * target, the path and any rest of the line as slot JSON. play builds a lottie_animation widget on
 * the System layer's root for that display, then loads the source and applies the overrides under
 * the GUI lock. It then polls the pipe every PLAY_POLL_MS until the pipe breaks or Ctrl+C arrives,
 * and frees the widget under the lock again. lottie_cli_register adds the command to the CLI
 * registry as parallel-safe.
 */
#include "lottie_cli.h"

#include "gui/gui.h"
#include "gui/modules/lottie_animation.h"
#include "mirt/core/kernel.h"
#include "mirt/core/record.h"
#include "mirt/core/stdio.h"

namespace {

constexpr uint32_t PLAY_POLL_MS = 50;

void print_usage() {
    mirt_puts("Usage: lottie <front|back> <path> [slot override JSON]\r");
}

// The GUI lock is held only while the widget is built and freed, never across the wait loop. The
// widget is freed on failure too.
void play(PipeSide* pipe, GuiDisplayId display, const char* path, const char* slots) {
    auto* gui = static_cast<Gui*>(mirt_record_open(GUI_RECORD));
    gui_lock(gui);
    LottieAnimation* animation = lottie_animation_alloc(
        gui_layer_get_root_widget(gui_get_layer(gui, GuiLayerIdSystem), display));
    bool ok = lottie_animation_set_source(animation, path);
    if (!ok) {
        mirt_printf("Error! Unable to play '%s'\r\n", path);
    } else if (slots[0] && !lottie_animation_override_slot(animation, slots)) {
        mirt_printf("Error! Slot override refused\r\n");
        ok = false;
    }
    gui_unlock(gui);
    if (ok) {
        mirt_flush();
        while (!cli_is_pipe_broken_or_is_etx_next_char(pipe)) mirt_delay_ms(PLAY_POLL_MS);
    }
    gui_lock(gui);
    lottie_animation_free(animation);
    gui_unlock(gui);
    mirt_record_close(GUI_RECORD);
}

}  // namespace

void cli_command_lottie(PipeSide* pipe, MirtString* args, void*) {
    MirtString* target = mirt_string_alloc();
    MirtString* path = mirt_string_alloc();
    MirtString* slots = mirt_string_alloc();
    // Both reads must succeed. A missing target or path leaves ok false, and only the usage line
    // is printed.
    bool ok = args_read_string_and_trim(args, target) &&
              args_read_probably_quoted_string_and_trim(args, path);
    // The rest of the line, if any, is the override.
    mirt_string_set(slots, args);
    mirt_string_trim(slots);
    GuiDisplayId display = GuiDisplayIdFront;
    if (mirt_string_equal_str(target, "back")) {
        display = GuiDisplayIdBack;
    } else if (!mirt_string_equal_str(target, "front")) {
        ok = false;
    }
    if (ok) {
        play(pipe, display, mirt_string_get_cstr(path), mirt_string_get_cstr(slots));
    } else {
        print_usage();
    }
    mirt_string_free(target);
    mirt_string_free(path);
    mirt_string_free(slots);
}

void lottie_cli_register() {
    auto* registry = static_cast<CliRegistry*>(mirt_record_open(RECORD_CLI));
    cli_registry_add_command(registry, "lottie", CliCommandFlagParallelSafe, cli_command_lottie,
                             nullptr);
    mirt_record_close(RECORD_CLI);
}
