/*
 * Hardware bring-up runs in two stages. Early init starts fault handling, then RTC, boot record
 * and version, in that order. Later init logs status and the device uid, then starts the SAI.
 */
#include "mirt_hal/init.h"

#include "mirt/core/log.h"
#include "mirt_hal/fault.h"
#include "mirt_hal/nvm.h"
#include "mirt_hal/rtc.h"
#include "mirt_hal/sai.h"
#include "mirt_hal/version.h"

void mirt_hal_init_early() {
    mirt_hal_fault_init();
    mirt_hal_rtc_init();
    mirt_hal_nvm_init();
    mirt_hal_version_init();
}

void mirt_hal_init() {
    // These lines only log: the blocks they name were set up in early init or need no set-up here.
    MIRT_LOG_I("MirtHalNvm", "Init OK");
    MIRT_LOG_I("MirtHalRandom", "Init OK");
    MIRT_LOG_I("MirtHalRtc", "Init OK");
    char uid[25];
    mirt_hal_version_get_uid_cstr(uid);
    MIRT_LOG_D("MirtHalVersion", "Device uid %s", uid);
    mirt_hal_sai_init();
}
