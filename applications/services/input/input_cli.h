// The "input" command of the command line.
#pragma once

#include "cli/cli.h"
#include "input.h"

void input_cli(PipeSide* pipe, MirtString* args, void* context);
// Waits for the registry record and adds the command.
void input_cli_register(Input* input);
