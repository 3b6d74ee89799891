// The values the build takes from the source tree; defined by the generated version_info.cpp.
#pragma once

typedef struct {
    const char* git_hash;
    const char* git_branch;
    const char* build_date;
    const char* version;
    bool build_is_dirty;
    const char* git_origin;
} VersionBuildInfo;

extern const VersionBuildInfo version_build_info;
