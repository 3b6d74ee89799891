// The "status_lights" command: a static colour with full alpha.
#pragma once

#include "cli/cli.h"
#include "status_lights.h"

void status_lights_cli(PipeSide* pipe, MirtString* args, void* context);
// Waits for the command registry and adds the command.
void status_lights_cli_register(StatusLights* lights);
