// The `storage` command of the command line: "storage <cmd> <path> <args>". It runs in its own
// command thread with the pipe as standard input and output.
#pragma once

#include "containers/pipe/pipe.h"
#include "mirt/core/string.h"

// Stack of the command's thread, in bytes.
constexpr size_t STORAGE_CLI_STACK_SIZE = 2048;

void storage_command(PipeSide* pipe, MirtString* args, void* context);

// Adds the command to the "cli" registry as soon as the registry exists, from a short-lived
// thread of its own (the registry is created later in the start sequence than this service).
void storage_cli_register();
