// Confinement of volume paths to the volume's host folder. A path is split into validated names
// (no "." or "..", no characters a FAT volume refuses, names of at most 255 bytes, trailing dots
// and blanks dropped as FAT does) and resolved strictly beneath the volume's directory
// descriptor, never through a symbolic link.
#pragma once

#include <string>
#include <vector>

#include "mirt_hal/volume.h"

// Names that the volume layer keeps for itself; they never appear in listings and cannot be
// reached by path.
#define HOST_VOLUME_RESERVED_PREFIX ".~vol."

typedef struct {
    std::vector<std::string> names;  // empty: the volume's root
} HostPath;

// Splits a path inside the volume ("/a//b/c.txt"). MirtHalVolumeResultInvalidName for bad names,
// MirtHalVolumeResultDenied for reserved names.
MirtHalVolumeResult host_path_parse(const char* path, HostPath* out);

// Opens the directory that holds the last name of `path` (the root for a one-name path) as an
// O_PATH descriptor beneath `root_fd`. Returns -1 and sets `result` on failure: a missing or
// non-directory parent is MirtHalVolumeResultNoPath, a symbolic link or an escape
// MirtHalVolumeResultDenied.
int host_path_open_parent(int root_fd, const HostPath& path, MirtHalVolumeResult* result);

// Result of a failed host call as a volume result.
MirtHalVolumeResult host_path_errno_result(int error, bool last_name);

// Whether the kernel resolves with openat2 (false: the component-wise walk is used).
bool host_path_uses_openat2();
// Tests: force the component-wise walk.
void host_path_force_walk(bool force);
