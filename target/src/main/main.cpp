#include "src/main/main.h"

#include "board/board_json.h"
#include "mirt/core/check.h"
#include "mirt/core/kernel.h"
#include "mirt/core/memmgr.h"
#include "mirt/core/thread.h"
#include "mirt/mirt.h"
#include "mirt/tarvo.h"
#include "mirt_hal/init.h"
#include "mirt_hal/nvm.h"
#include "mirt_hal/power.h"
#include "mirt_hal/serial.h"
#include "src/boot_update/boot_update.h"

namespace {

constexpr uint32_t kLogBaudRate = 230400;

int32_t init_task(void*) {
    mirt_hal_init();
    mirt_hal_serial_control_set_logging_config(MirtHalSerialIdUsart6, kLogBaudRate);
    tarvo_init();
    mirt_background();
}

}  // namespace

void firmware_main() {
    mirt_init();
    // Every JSON document of the firmware lives in the firmware heap (the board keeps its own).
    board_json_use_firmware_heap(mirt_malloc, mirt_free);
    mirt_hal_init_early();

    MirtThread* init = mirt_thread_alloc_ex("Init", 4096, init_task, nullptr);
    mirt_thread_set_priority(init, MirtThreadPriorityInit);

    if (mirt_hal_nvm_get_boot_mode() != MirtHalNvmBootModeUpdate) {
        mirt_thread_start(init);
        mirt_run();
    }

    // Update boot: no thread runs. The mode goes back to Normal before anything else, so a
    // failing update stage ends in a normal boot on the next reset instead of a boot loop.
    mirt_delay_ms(200);
    mirt_hal_nvm_set_boot_mode(MirtHalNvmBootModeNormal);
    platform_boot_to_update();
    mirt_hal_power_reset();
}
