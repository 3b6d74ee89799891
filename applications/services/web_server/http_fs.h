// The storage-backed file system of the HTTP layer: static files, downloads and uploads go
// through the storage service with the calling thread's path aliases ("/data", "/assets").
#pragma once

#include "http/http_serve.h"

const HttpFs* http_fs_get();
