// The loader service. So far: its start, which runs the system start-up hooks and the autorun
// application; starting and stopping applications joins it with the application tables.
#pragma once

#include <cstdint>

// Service entry (thread "LoaderSrv").
int32_t loader_srv(void* context);
