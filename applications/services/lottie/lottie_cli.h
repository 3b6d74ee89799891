// The "lottie" command: plays a Lottie file on the System layer of the front or back display,
// through the lottie_animation module, until Ctrl+C or until the connection goes.
#pragma once

#include "cli/cli.h"

void cli_command_lottie(PipeSide* pipe, MirtString* args, void* context);
// Registers the command (the service does so at its start).
void lottie_cli_register();
