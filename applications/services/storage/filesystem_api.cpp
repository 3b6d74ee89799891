/*
 * Turns file-system codes into text and turns volume-layer results into FS_Error values. Each
 * error, status and file-system-type code has a fixed string, and a value outside the listed cases
 * gets a generic fallback. storage_error_get_desc forwards to filesystem_api_error_get_desc, and
 * storage_volume_result_to_error maps several volume results onto one FS_Error where the caller
 * does not need to tell them apart.
 */
#include "applications/services/storage/filesystem_api_defines.h"
#include "applications/services/storage/storage_i.h"
#include "mirt/core/check.h"

// Each FS_Error value has its own case; a value outside the enumeration falls past the switch to
// the generic text.
const char* filesystem_api_error_get_desc(FS_Error error_id) {
    switch (error_id) {
        case FSE_OK:
            return "OK";
        case FSE_NOT_READY:
            return "filesystem not ready";
        case FSE_EXIST:
            return "file/dir already exist";
        case FSE_NOT_EXIST:
            return "file/dir not exist";
        case FSE_INVALID_PARAMETER:
            return "invalid parameter";
        case FSE_DENIED:
            return "access denied";
        case FSE_INVALID_NAME:
            return "invalid name/path";
        case FSE_INTERNAL:
            return "internal error";
        case FSE_NOT_IMPLEMENTED:
            return "function not implemented";
        case FSE_ALREADY_OPEN:
            return "file is already open";
    }
    return "unknown error";
}

// Tests only the FSF_DIRECTORY bit; any other bits in flags are ignored.
bool file_info_is_dir(const FileInfo* file_info) {
    mirt_check(file_info);
    return (file_info->flags & FSF_DIRECTORY) != 0;
}

// Several volume results map onto one error: a missing file, path or file system all become
// FSE_NOT_EXIST, and an invalid object or parameter both become FSE_INVALID_PARAMETER.
FS_Error storage_volume_result_to_error(MirtHalVolumeResult result) {
    switch (result) {
        case MirtHalVolumeResultOk:
            return FSE_OK;
        case MirtHalVolumeResultNotReady:
            return FSE_NOT_READY;
        case MirtHalVolumeResultNoFile:
        case MirtHalVolumeResultNoPath:
        case MirtHalVolumeResultNoFilesystem:
            return FSE_NOT_EXIST;
        case MirtHalVolumeResultInvalidName:
            return FSE_INVALID_NAME;
        case MirtHalVolumeResultDenied:
            return FSE_DENIED;
        case MirtHalVolumeResultExist:
            return FSE_EXIST;
        case MirtHalVolumeResultInvalidObject:
        case MirtHalVolumeResultInvalidParameter:
            return FSE_INVALID_PARAMETER;
        // Any result without its own case is reported as an internal error.
        default:
            return FSE_INTERNAL;
    }
}

// A status value without a case gives "unknown".
const char* storage_data_status_text(StorageStatus status) {
    switch (status) {
        case StorageStatusOK:
            return "ok";
        case StorageStatusNotReady:
            return "not ready";
        case StorageStatusNotMounted:
            return "not mounted";
        case StorageStatusNoFS:
            return "no filesystem";
        case StorageStatusNotAccessible:
            return "not accessible";
        case StorageStatusErrorInternal:
            return "internal";
    }
    return "unknown";
}

// Uses the same texts as filesystem_api_error_get_desc.
const char* storage_error_get_desc(FS_Error error_id) {
    return filesystem_api_error_get_desc(error_id);
}

// Only the four FAT types have names; every other value reads "UNKNOWN".
const char* sd_api_get_fs_type_text(SDFsType fs_type) {
    switch (fs_type) {
        case FST_FAT12:
            return "FAT12";
        case FST_FAT16:
            return "FAT16";
        case FST_FAT32:
            return "FAT32";
        case FST_EXFAT:
            return "EXFAT";
        default:
            return "UNKNOWN";
    }
}
