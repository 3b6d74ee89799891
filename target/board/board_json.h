// cJSON for the board's own code. cJSON keeps one pair of allocation functions for the whole
// process; the firmware's documents live in the firmware heap, the board's never do, so that
// the board does not show up in the firmware's heap figures and works while the firmware is
// not running. Board code holds a BoardJsonScope on its thread while it parses, builds, prints
// or frees cJSON values; everything else allocates from the firmware heap once the firmware has
// handed it over.
#pragma once

#include <cstddef>

class BoardJsonScope {
public:
    BoardJsonScope();
    ~BoardJsonScope();
    BoardJsonScope(const BoardJsonScope&) = delete;
    BoardJsonScope& operator=(const BoardJsonScope&) = delete;
};

// The firmware's allocator for cJSON values made outside a BoardJsonScope; called by the
// firmware's main before any firmware thread runs.
void board_json_use_firmware_heap(void* (*malloc_fn)(size_t), void (*free_fn)(void*));
