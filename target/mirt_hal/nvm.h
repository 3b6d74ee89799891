// Non-volatile boot record: survives a processor reset, not a loss of all power.
#pragma once

#include <cstdint>

typedef enum {
    MirtHalNvmFlagDebug = 0,
    MirtHalNvmFlagDetailedFilename = 1,
    MirtHalNvmFlagStorageFormatInternal = 2,
    MirtHalNvmFlagRebootIntoShippingMode = 3,
} MirtHalNvmFlag;

typedef enum {
    MirtHalNvmBootModeNormal = 0,
    MirtHalNvmBootModeUpdate = 1,
} MirtHalNvmBootMode;

constexpr uint32_t MIRT_HAL_NVM_MAGIC = 0xB00B0005u;
constexpr uint32_t MIRT_HAL_NVM_VERSION = 1u;

typedef struct {
    uint32_t magic;
    uint32_t version;
    uint32_t flags;
    uint32_t boot_mode;  // low byte: MirtHalNvmBootMode
    uint32_t fault_data;
    uint32_t switch_pos;
} NvmData;

// Early init: loads the record, resets it when its header does not match, and sets the log
// level from the Debug flag.
void mirt_hal_nvm_init();
void mirt_hal_nvm_reset();
MirtHalNvmBootMode mirt_hal_nvm_get_boot_mode();
void mirt_hal_nvm_set_boot_mode(MirtHalNvmBootMode mode);
bool mirt_hal_nvm_is_flag_set(MirtHalNvmFlag flag);
void mirt_hal_nvm_set_flag(MirtHalNvmFlag flag);
void mirt_hal_nvm_reset_flag(MirtHalNvmFlag flag);
uint32_t mirt_hal_nvm_get_fault_data();
void mirt_hal_nvm_set_fault_data(uint32_t data);
uint32_t mirt_hal_nvm_get_switch_pos();
void mirt_hal_nvm_set_switch_pos(uint32_t position);
// Whether debugging is on (from the Debug flag at early init).
bool mirt_hal_debug_is_enabled();
