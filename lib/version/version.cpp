// The version record and its accessors.
#include "version/version.h"

#include "version/version_i.h"

namespace {

const Version* own() {
    static const Version record = {
        VERSION_MAGIC,
        VERSION_MAJOR,
        VERSION_MINOR,
        version_build_info.git_hash,
        version_build_info.git_branch,
        version_build_info.build_date,
        version_build_info.version,
        VERSION_TARGET,
        version_build_info.build_is_dirty,
        "Dravik",
        version_build_info.git_origin,
    };
    return &record;
}

const Version* pick(const Version* version) {
    return version ? version : own();
}

}  // namespace

const Version* version_get() {
    return own();
}

const char* version_get_githash(const Version* version) {
    return pick(version)->git_hash;
}
const char* version_get_gitbranch(const Version* version) {
    return pick(version)->git_branch;
}
const char* version_get_gitbranchnum(const Version*) {
    return "0";
}
const char* version_get_builddate(const Version* version) {
    return pick(version)->build_date;
}
const char* version_get_version(const Version* version) {
    return pick(version)->version;
}
uint8_t version_get_target(const Version* version) {
    return pick(version)->target;
}
bool version_get_dirty_flag(const Version* version) {
    return pick(version)->build_is_dirty;
}
const char* version_get_firmware_origin(const Version* version) {
    return pick(version)->firmware_origin;
}
const char* version_get_git_origin(const Version* version) {
    return pick(version)->git_origin;
}
