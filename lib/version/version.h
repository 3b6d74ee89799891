// The firmware's version record, filled from the source tree when the firmware is built.
#pragma once

#include <cstdint>

constexpr uint16_t VERSION_MAGIC = 0xBE40;
constexpr uint8_t VERSION_MAJOR = 1;  // record layout
constexpr uint8_t VERSION_MINOR = 1;
constexpr uint8_t VERSION_TARGET = 7;  // hardware target number

typedef struct {
    uint16_t magic;
    uint8_t major;
    uint8_t minor;
    const char* git_hash;    // short revision hash
    const char* git_branch;  // branch name
    const char* build_date;  // YYYY-MM-DD
    const char* version;     // release name: "r" and the number of commits
    uint8_t target;
    bool build_is_dirty;          // built from a tree with uncommitted changes
    const char* firmware_origin;  // who made the build
    const char* git_origin;       // repository location, a setting of the build
} Version;

// The build's own record.
const Version* version_get();

// Each accessor reads `version`, or the build's own record when `version` is null.
const char* version_get_githash(const Version* version);
const char* version_get_gitbranch(const Version* version);
const char* version_get_gitbranchnum(const Version* version);  // always "0"
const char* version_get_builddate(const Version* version);
const char* version_get_version(const Version* version);
uint8_t version_get_target(const Version* version);
bool version_get_dirty_flag(const Version* version);
const char* version_get_firmware_origin(const Version* version);
const char* version_get_git_origin(const Version* version);
