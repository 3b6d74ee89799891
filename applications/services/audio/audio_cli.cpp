/*
 * Handles the "audio" console command. The first word selects start or stop. Start reads a path
 * that may be quoted, checks that the file exists and asks the service to play it, reporting each
 * failure separately. A missing or unknown word prints the usage.
 */
#include "audio_cli.h"

#include "audio_i.h"
#include "mirt/core/record.h"
#include "mirt/core/stdio.h"

namespace {

void usage() {
    mirt_puts("Usage:\r");
    mirt_puts("audio start <path>\r");
    mirt_puts("audio stop\r");
}

void start(Audio* audio, MirtString* args) {
    MirtString* path = mirt_string_alloc();
    if (!args_read_probably_quoted_string_and_trim(args, path)) {
        usage();
    } else if (!storage_file_exists(audio->storage, mirt_string_get_cstr(path))) {
        mirt_printf("File %s does not exist\r\n", mirt_string_get_cstr(path));
    } else if (!audio_play_file(audio, mirt_string_get_cstr(path))) {
        mirt_printf("Failed to play file %s\r\n", mirt_string_get_cstr(path));
    }
    mirt_string_free(path);
}

}  // namespace

void audio_cli(PipeSide*, MirtString* args, void* context) {
    auto* audio = static_cast<Audio*>(context);
    MirtString* command = mirt_string_alloc();
    if (!args_read_string_and_trim(args, command)) {
        usage();
    } else if (mirt_string_equal_str(command, "start")) {
        start(audio, args);
    } else if (mirt_string_equal_str(command, "stop")) {
        audio_stop(audio);
    } else {
        mirt_printf("Invalid command %s\r\n", mirt_string_get_cstr(command));
        usage();
    }
    mirt_string_free(command);
}

void audio_cli_register(Audio* audio) {
    auto* registry = static_cast<CliRegistry*>(mirt_record_open(RECORD_CLI));
    // Registered with the service as its context, so the handler reaches this Audio.
    cli_registry_add_command(registry, "audio", CliCommandFlagParallelSafe, audio_cli, audio);
    mirt_record_close(RECORD_CLI);
}
