// The update stage, entered instead of the scheduler when the boot mode says Update.
#pragma once

#include <cstddef>
#include <cstdint>

// Installs what the staged update names, then returns; the caller resets the processor.
void platform_boot_to_update();

typedef enum {
    BootUpdateFound = 0,        // pointer, manifest and session read
    BootUpdateNoMedium,         // the volumes cannot be mounted or read
    BootUpdateNoPointer,        // no pointer file: nothing staged
    BootUpdateBadPointer,       // empty, too long, or not a path on a volume
    BootUpdateManifestMissing,  // the manifest it names cannot be read
    BootUpdateManifestBadSize,  // empty or 2048 bytes and more
} BootUpdateStatus;

constexpr size_t BOOT_UPDATE_POINTER_MAX = 255;
constexpr size_t BOOT_UPDATE_MANIFEST_MAX = 2047;

typedef struct {
    char manifest_path[BOOT_UPDATE_POINTER_MAX + 1];  // as the pointer names it ("/ext/...")
    uint8_t manifest_volume;
    char manifest[BOOT_UPDATE_MANIFEST_MAX + 1];
    size_t manifest_size;
    bool session_found;  // the session file was there and held a JSON object
    bool do_update_u5_firmware;
    bool do_update_917_firmware;
    bool do_update_917_radio_stack;
    bool do_update_resources;
} BootUpdateStaged;

// Mounts both volumes, reads the pointer file, the manifest it names and the session file, all
// through the volumes' own operations (so every path stays inside its volume), and unmounts.
BootUpdateStatus boot_update_find_staged(BootUpdateStaged* staged);
