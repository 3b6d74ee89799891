// The "light_sensor" command: both raw channels and the lux value, read from the sensor.
#pragma once

#include "cli/cli.h"

void light_sensor_cli(PipeSide* pipe, MirtString* args, void* context);
// Waits for the command registry and adds the command.
void light_sensor_cli_register();
