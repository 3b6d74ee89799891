/*
 * Implements the CLI "display" command: it reads a target word, an action and a possibly quoted
 * value from the arguments. For "front" or "back", it either sets that display's brightness
 * through its display service, or shows an image file on the GUI System layer of that display. The
 * image stays until the pipe breaks or Ctrl+C arrives. Every record is opened per call and closed
 * before returning, and any bad argument prints the usage text.
 */
#include "display_cli.h"

#include "back_display/back_display.h"
#include "front_display/display_common.h"
#include "front_display/front_display.h"
#include "gui/gui.h"
#include "mirt/core/kernel.h"
#include "mirt/core/record.h"
#include "mirt/core/stdio.h"
#include "storage/storage.h"
#include "ui/image.h"

namespace {

// Interval between checks for Ctrl+C or a broken pipe while an image is shown.
constexpr uint32_t SHOW_POLL_MS = 50;

void print_usage() {
    mirt_printf("Incorect arguments\r\nUsage: display <front|back> <action> <action_args>\r\n");
    mirt_puts("Actions:\r");
    mirt_puts("\tshow <path_file> - show image from path_file\r");
    mirt_puts("\tbrightness <0-100|auto> - set display brightness value or 'auto'\r");
}

// The word is "auto" or a decimal number, and values over 100 are clamped to 100. A failed parse
// reaches no display.
void set_brightness(GuiDisplayId display, const char* word) {
    uint8_t brightness = 0;
    if (!display_brightness_parse(word, &brightness)) {
        mirt_printf("Error! Unable to parse '%s' as brightness value \r\n", word);
        return;
    }
    if (display == GuiDisplayIdFront) {
        front_display_set_brightness(
            static_cast<FrontDisplaySrv*>(mirt_record_open(FRONT_DISPLAY_RECORD)), brightness);
        mirt_record_close(FRONT_DISPLAY_RECORD);
    } else {
        back_display_set_brightness(
            static_cast<BackDisplaySrv*>(mirt_record_open(BACK_DISPLAY_RECORD)), brightness);
        mirt_record_close(BACK_DISPLAY_RECORD);
    }
}

// Opens the storage record only for this check.
bool file_exists(const char* path) {
    auto* storage = static_cast<Storage*>(mirt_record_open(RECORD_STORAGE));
    const bool exists = storage_common_exists(storage, path);
    mirt_record_close(RECORD_STORAGE);
    return exists;
}

// The file's existence is checked first, so a missing path gets its own message. The image is
// created and deleted under the GUI lock, and an image whose source fails to load is removed at
// once.
void show(PipeSide* pipe, GuiDisplayId display, const char* path) {
    if (!file_exists(path)) {
        mirt_printf("Error! File not found '%s'\r\n", path);
        return;
    }
    auto* gui = static_cast<Gui*>(mirt_record_open(GUI_RECORD));
    gui_lock(gui);
    ui_obj* image =
        ui_image_create(gui_layer_get_root_widget(gui_get_layer(gui, GuiLayerIdSystem), display));
    const bool loaded = ui_image_set_src(image, path);
    if (!loaded) ui_obj_delete(image);
    gui_unlock(gui);
    if (loaded) {
        // Flushes output so everything printed so far reaches the terminal before the command
        // blocks.
        mirt_flush();
        while (!cli_is_pipe_broken_or_is_etx_next_char(pipe)) mirt_delay_ms(SHOW_POLL_MS);
        // The GUI lock is not held while waiting, so drawing can go on. It is taken again only to
        // remove the image.
        gui_lock(gui);
        ui_obj_delete(image);
        gui_unlock(gui);
    } else {
        mirt_printf("Error! Unable to set '%s' as image source\r\n", path);
    }
    mirt_record_close(GUI_RECORD);
}

}  // namespace

void cli_command_display(PipeSide* pipe, MirtString* args, void*) {
    MirtString* target = mirt_string_alloc();
    MirtString* action = mirt_string_alloc();
    MirtString* value = mirt_string_alloc();
    // Short-circuit evaluation means all three words must be read for the command to be valid.
    bool ok = args_read_string_and_trim(args, target) && args_read_string_and_trim(args, action) &&
              args_read_probably_quoted_string_and_trim(args, value);
    // Front is the default, and any target other than "front" or "back" makes the command invalid.
    GuiDisplayId display = GuiDisplayIdFront;
    if (mirt_string_equal_str(target, "back")) {
        display = GuiDisplayIdBack;
    } else if (!mirt_string_equal_str(target, "front")) {
        ok = false;
    }
    const char* word = mirt_string_get_cstr(value);
    // Both actions need `ok`, so any failure above falls through to the usage text.
    if (ok && mirt_string_equal_str(action, "brightness")) {
        set_brightness(display, word);
    } else if (ok && mirt_string_equal_str(action, "show")) {
        show(pipe, display, word);
    } else {
        print_usage();
    }
    mirt_string_free(target);
    mirt_string_free(action);
    mirt_string_free(value);
}
