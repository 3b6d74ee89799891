// The device command "vesk": drives the timer service from the command line.
#pragma once

#include "cli/cli.h"

void vesk_timer_cli(PipeSide* pipe, MirtString* args, void* context);
// Start-up hook: registers the command.
void vesk_timer_on_system_start();
