// The firmware's start: version banner, boot mode, and the service table.
#pragma once

#include <cstddef>
#include <cstdint>

#include "mirt/core/thread.h"
#include "version/version.h"

typedef enum : uint8_t {
    TarvoInternalApplicationFlagDefault = 0,
    TarvoInternalApplicationFlagInsomniaSafe = 1,
} TarvoInternalApplicationFlag;

// One row of every application table and of the service table.
typedef struct {
    MirtThreadCallback app;
    const char* name;
    const char* appid;
    size_t stack_size;
    TarvoInternalApplicationFlag flags;
} TarvoInternalApplication;

typedef void (*TarvoInternalOnStartHook)(void);

// Prints the version banner, logs the boot mode and starts the service table.
void tarvo_init();
// Starts the firmware's service table.
void tarvo_init_services();
// Starts `count` rows of `table` as service threads, in order, without waiting for any of them.
void tarvo_start_services(const TarvoInternalApplication* table, size_t count);
void tarvo_print_version(const char* target, const Version* version);
