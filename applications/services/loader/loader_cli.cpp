// "loader open <name> [args]" asks the desktop to start an application (the name may be in double
// quotes; the rest of the line, trimmed, is its argument string); "loader kill" sends the running
// application the exit signal.
#include "applications/services/loader/loader_cli.h"

#include "applications/services/desktop/desktop.h"
#include "applications/services/loader/loader.h"
#include "mirt/core/record.h"
#include "mirt/core/stdio.h"
#include "toolbox/printable.h"

namespace {

void print_usage() {
    mirt_puts("Usage:\r");
    mirt_puts("loader <cmd> <args>\r");
    mirt_puts("Cmd list:\r");
    mirt_puts("\topen <Application Name:string>\t - Open application by name\r");
    mirt_puts("\tkill\t - Kill the current application\r");
}

// The start goes through the desktop, which fades the display and replaces the running
// application; an unknown name ends in the message application with the loader's reason.
void loader_open(MirtString* args) {
    MirtString* name = mirt_string_alloc();
    if (!args_read_probably_quoted_string_and_trim(args, name) || mirt_string_empty(name)) {
        mirt_puts("No application provided\r");
        mirt_string_free(name);
        return;
    }
    mirt_string_trim(args, MIRT_STRING_WHITESPACE);
    auto* desktop = static_cast<Desktop*>(mirt_record_open(RECORD_DESKTOP));
    if (!desktop_replace_current_app(desktop, mirt_string_get_cstr(name),
                                     mirt_string_get_cstr(args))) {
        MirtString* printable = mirt_string_alloc();
        printable_append(printable, mirt_string_get_cstr(name), mirt_string_size(name));
        mirt_printf("Failed to launch %s\r\n", mirt_string_get_cstr(printable));
        mirt_string_free(printable);
    }
    mirt_record_close(RECORD_DESKTOP);
    mirt_string_free(name);
}

void loader_kill(Loader* loader) {
    switch (loader_stop(loader)) {
        case LoaderStatusOk:
            mirt_puts("App stopped successfully\r");
            break;
        case LoaderStatusErrorAppNotRunning:
            mirt_puts("No app running\r");
            break;
        case LoaderStatusErrorNoSignalHandler:
            mirt_puts("Failed to stop: update app to support signals\r");
            break;
        default:
            mirt_puts("Failed to stop: unexpected loader status");
            break;
    }
}

}  // namespace

void loader_cli_command(PipeSide*, MirtString* args, void*) {
    MirtString* command = mirt_string_alloc();
    args_read_string_and_trim(args, command);
    Loader* loader = static_cast<Loader*>(mirt_record_open(RECORD_LOADER));
    if (mirt_string_equal_str(command, "open")) {
        loader_open(args);
    } else if (mirt_string_equal_str(command, "kill")) {
        loader_kill(loader);
    } else {
        print_usage();
    }
    mirt_record_close(RECORD_LOADER);
    mirt_string_free(command);
}
