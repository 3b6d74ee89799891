/*
 * Implements and registers the "light_sensor" console command, which reads both raw channels and
 * the lux value straight from the sensor on the caller's thread, not from the service's mean. Any
 * failed read prints one error line and nothing else.
 */
#include "light_sensor_cli.h"

#include "drivers/bh1730/bh1730.h"
#include "light_sensor.h"
#include "mirt/core/record.h"
#include "mirt/core/stdio.h"

void light_sensor_cli(PipeSide*, MirtString*, void*) {
    uint16_t data0 = 0;
    uint16_t data1 = 0;
    float lux = 0;
    // Each read is a separate sensor access, and they are short-circuited: the first one that
    // fails skips the rest and goes to the error line.
    if (!light_sensor_get_raw_data(LightSensorLightWavelength600nm, &data0) ||
        !light_sensor_get_raw_data(LightSensorLightWavelength840nm, &data1) ||
        !bh1730_read_lux(&lux)) {
        mirt_puts("Error: Can't reach sensor via I2C.\r");
        return;
    }
    mirt_printf("data0: %d\r\n", data0);
    mirt_printf("data1: %d\r\n", data1);
    mirt_printf("lux  : %.2f\r\n", (double)lux);
}

void light_sensor_cli_register() {
    // The registry is opened only long enough to add the command and is closed straight after.
    auto* registry = static_cast<CliRegistry*>(mirt_record_open(RECORD_CLI));
    cli_registry_add_command(registry, "light_sensor", CliCommandFlagParallelSafe, light_sensor_cli,
                             nullptr);
    mirt_record_close(RECORD_CLI);
}
