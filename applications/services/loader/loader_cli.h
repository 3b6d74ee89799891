// The "loader" command: open an application by name, or stop the running one.
#pragma once

#include "cli/cli.h"

void loader_cli_command(PipeSide* pipe, MirtString* args, void* context);
