// The "display" command: brightness of the front or back display, or an image shown on the
// System layer of one of them until Ctrl+C.
#pragma once

#include "cli/cli.h"

void cli_command_display(PipeSide* pipe, MirtString* args, void* context);
