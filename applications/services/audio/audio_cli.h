// The "audio" command: start a sound file, stop playback.
#pragma once

#include "audio.h"
#include "cli/cli.h"

void audio_cli(PipeSide* pipe, MirtString* args, void* context);
// Waits for the command registry and adds the command (service thread, before its loop).
void audio_cli_register(Audio* audio);
