// The "audio" group: play an uploaded sound, stop, and the volume.
//   POST   /api/audio/play?app_id=<id>&path=<file>   plays "/ext/assets/<id>/<file>"
//   DELETE /api/audio/play
//   GET    /api/audio/volume                         {"volume":<0-100>}
//   POST   /api/audio/volume?volume=<0-100>
#pragma once

#include <cstddef>
#include <cstdint>

#include "mirt/core/string.h"

#define HTTP_API_AUDIO_ASSETS "/ext/assets"

// The group's context: its list of sub-routes (free with http_handlers_free_table, walk with
// http_handle_request_in_context).
void* http_api_audio_alloc();

// The file that app `app_id` plays for `path`, into `out`. False when either would leave the
// app's folder: an empty or absolute value, a "\", a ".." component, or a "/" in the app id.
bool http_api_audio_file_path(const char* app_id, const char* path, MirtString* out);
// "0" to "100" (decimal digits only); false for anything else.
bool http_api_audio_parse_volume(const char* text, uint32_t* volume);
