// The file-backed stream: a stream over one storage file handle that it owns.
#pragma once

#include "applications/services/storage/storage.h"
#include "toolbox/stream.h"

Stream* file_stream_alloc(Storage* storage);
// The storage open of the stream's handle.
bool file_stream_open(Stream* stream, const char* path, FS_AccessMode access_mode,
                      FS_OpenMode open_mode);
bool file_stream_close(Stream* stream);
FS_Error file_stream_get_error(Stream* stream);
