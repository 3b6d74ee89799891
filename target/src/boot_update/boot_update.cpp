/*
 * Searches storage for a staged update and logs what it finds. boot_update_find_staged zeroes the
 * result and mounts the backup and main volumes. find_mounted then checks that both volumes answer
 * an info query, reads the pointer file from the main volume and maps its "/ext/" or "/bkp/"
 * prefix to a volume. It reads the manifest the pointer names from that volume, then reads the
 * optional session flags. Each failure stops the chain with its own BootUpdateStatus, and both
 * volumes are unmounted on every path. platform_boot_to_update runs the search once and turns the
 * status into a log line.
 */
#include "src/boot_update/boot_update.h"

#include <cjson/cJSON.h>

#include <cstring>
#include <initializer_list>

#include "mirt/core/log.h"
#include "mirt_hal/serial.h"
#include "mirt_hal/volume.h"

#define TAG "BootUpdate"

namespace {

// Volume numbers passed to the volume layer: 0 is the backup volume and 1 the main volume, which
// the tests also use when they configure the volumes.
constexpr uint8_t kBkp = 0;
constexpr uint8_t kExt = 1;
constexpr const char* kPointerPath = "/.sys_update.txt";       // on the main volume
constexpr const char* kSessionPath = "/.update_session.json";  // on the main volume
// Largest session file accepted; read_session's stack buffer is one byte larger for the
// terminator.
constexpr size_t kSessionMax = 1024;

// Reads a whole file of at most `max` bytes into `buffer` (terminated). NoFile when absent,
// TooBig when larger, otherwise the volume's result.
enum class Read { Ok, NoFile, TooBig, Error };

// The caller's buffer must hold max + 1 bytes, because a file of exactly max bytes gets its
// terminator at buffer[max]. A missing file or directory is reported apart from other open
// failures, so callers can tell "nothing staged" from a broken medium. A short read counts as
// Error, and the file is closed on every path after a successful open.
Read read_file(uint8_t volume, const char* path, char* buffer, size_t max, size_t* size) {
    MirtHalVolumeFile* file = nullptr;
    const MirtHalVolumeResult opened = mirt_hal_volume_file_open(
        volume, path, MIRT_HAL_VOLUME_READ, MIRT_HAL_VOLUME_OPEN_EXISTING, &file);
    if (opened == MirtHalVolumeResultNoFile || opened == MirtHalVolumeResultNoPath) {
        return Read::NoFile;
    }
    if (opened != MirtHalVolumeResultOk) return Read::Error;
    Read result = Read::Ok;
    const uint64_t file_size = mirt_hal_volume_file_size(file);
    // The size is checked before reading, so an oversized file is never copied, even in part. For
    // example, a 2048-byte manifest against the maximum of 2047 gives TooBig.
    if (file_size > max) {
        result = Read::TooBig;
    } else if (mirt_hal_volume_file_read(file, buffer, (size_t)file_size, size) !=
                   MirtHalVolumeResultOk ||
               *size != file_size) {
        result = Read::Error;
    } else {
        buffer[*size] = '\0';
    }
    mirt_hal_volume_file_close(volume, file);
    return result;
}

// "/ext/..." is the main volume, "/bkp/..." the backup volume; the rest of the text is the path
// inside it.
bool volume_of(const char* path, uint8_t* volume, const char** inner) {
    // Only these two exact prefixes are accepted, so a plain host path such as "/tmp/x" is
    // refused.
    if (strncmp(path, "/ext/", 5) == 0) {
        *volume = kExt;
    } else if (strncmp(path, "/bkp/", 5) == 0) {
        *volume = kBkp;
    } else {
        return false;
    }
    *inner = path + 4;
    return true;
}

// Only a JSON true counts: a missing key, false, or a number such as 1 all give false.
bool flag(const cJSON* root, const char* key) {
    return cJSON_IsTrue(cJSON_GetObjectItemCaseSensitive(root, key)) != 0;
}

// The session file is optional: if it is unreadable, oversized or not an object, the zeroed flags
// and session_found = false stay as they are, and the search still succeeds.
void read_session(BootUpdateStaged* staged) {
    char text[kSessionMax + 1];
    size_t size = 0;
    if (read_file(kExt, kSessionPath, text, kSessionMax, &size) != Read::Ok) return;
    cJSON* root = cJSON_ParseWithLength(text, size);
    if (cJSON_IsObject(root)) {
        staged->session_found = true;
        staged->do_update_u5_firmware = flag(root, "do_update_u5_firmware");
        staged->do_update_917_firmware = flag(root, "do_update_917_firmware");
        staged->do_update_917_radio_stack = flag(root, "do_update_917_radio_stack");
        staged->do_update_resources = flag(root, "do_update_resources");
    }
    cJSON_Delete(root);
}

BootUpdateStatus find_mounted(BootUpdateStaged* staged) {
    // Both volumes must answer an info query before any file is touched, so a removed backup
    // folder already yields NoMedium here.
    for (uint8_t volume : {kBkp, kExt}) {
        MirtHalVolumeInfo info;
        if (mirt_hal_volume_info(volume, &info) != MirtHalVolumeResultOk) {
            return BootUpdateNoMedium;
        }
    }
    size_t size = 0;
    // The pointer goes straight into manifest_path, whose 256 bytes hold 255 characters plus the
    // terminator. A pointer of "/ext/" plus 251 characters is 256 bytes and is therefore TooBig.
    switch (read_file(kExt, kPointerPath, staged->manifest_path, BOOT_UPDATE_POINTER_MAX, &size)) {
        case Read::Ok:
            break;
        case Read::NoFile:
            return BootUpdateNoPointer;
        case Read::TooBig:
            return BootUpdateBadPointer;
        case Read::Error:
            return BootUpdateNoMedium;
    }
    const char* inner = nullptr;
    // strlen differing from the byte count means the file held a NUL byte, and an empty file gives
    // size 0. Both cases are treated like a path without a volume prefix.
    if (size == 0 || strlen(staged->manifest_path) != size ||
        !volume_of(staged->manifest_path, &staged->manifest_volume, &inner)) {
        return BootUpdateBadPointer;
    }
    switch (read_file(staged->manifest_volume, inner, staged->manifest, BOOT_UPDATE_MANIFEST_MAX,
                      &staged->manifest_size)) {
        case Read::Ok:
            break;
        case Read::TooBig:
            return BootUpdateManifestBadSize;
        case Read::NoFile:
        case Read::Error:
            return BootUpdateManifestMissing;
    }
    // A zero-length manifest reads as Ok, so it is rejected here to give the same status as an
    // oversized one.
    if (staged->manifest_size == 0) return BootUpdateManifestBadSize;
    read_session(staged);
    return BootUpdateFound;
}

}  // namespace

BootUpdateStatus boot_update_find_staged(BootUpdateStaged* staged) {
    // Zeroing first leaves every field defined even when the search stops early, which is why the
    // session flags default to false.
    memset(staged, 0, sizeof(*staged));
    BootUpdateStatus status = BootUpdateNoMedium;
    // The && chain stops at the first failing step, leaving status at NoMedium. Both unmounts
    // below still run, whichever mounts succeeded.
    if (mirt_hal_volume_card_init() && mirt_hal_volume_mount(kBkp) == MirtHalVolumeResultOk &&
        mirt_hal_volume_mount(kExt) == MirtHalVolumeResultOk) {
        status = find_mounted(staged);
    }
    mirt_hal_volume_unmount(kExt);
    mirt_hal_volume_unmount(kBkp);
    return status;
}

// The update stage runs without the scheduler, so it brings up its own log port first. It
// looks for the pointer file that the updater leaves behind; installing the components it names
// arrives with the updater itself. Without one there is nothing to do and the device boots
// normally after the reset.
void platform_boot_to_update() {
    mirt_hal_serial_control_set_logging_config(MirtHalSerialIdUsart6, 230400);
    // Static storage keeps the roughly 2.3 KB record, with its 256-byte path and 2048-byte
    // manifest buffer, out of this function's stack frame.
    static BootUpdateStaged staged;
    switch (boot_update_find_staged(&staged)) {
        case BootUpdateFound:
            MIRT_LOG_E(TAG, "Staged update %s found, but this firmware has no installer yet",
                       staged.manifest_path);
            break;
        case BootUpdateNoPointer:
            MIRT_LOG_W(TAG, "No staged update, nothing to install");
            break;
        case BootUpdateNoMedium:
            MIRT_LOG_E(TAG, "Storage not ready, update skipped");
            break;
        case BootUpdateBadPointer:
            MIRT_LOG_E(TAG, "Invalid update pointer file, update skipped");
            break;
        case BootUpdateManifestMissing:
        case BootUpdateManifestBadSize:
            MIRT_LOG_E(TAG, "Update manifest %s not usable, update skipped", staged.manifest_path);
            break;
    }
}
