// The transfer bookkeeping of the front display service, free of hardware so that it can be
// reasoned about and tested alone: at most one transfer at a time, frames arriving meanwhile
// merge into one follow-up transfer, and every transfer carries a tag so that a completion left
// over from before a stop cannot end a later transfer.
#pragma once

#include <cstdint>

struct FrontDisplayFlow {
    bool enabled;           // the hardware is started
    bool send_in_progress;  // a transfer is under way
    bool need_update;       // the frame or the brightness changed since the last transfer
    uint32_t tag;           // tag of the latest transfer (0: none yet)
};

// A new frame or brightness.
void front_display_flow_changed(FrontDisplayFlow* flow);
// The transfer `tag` completed; a stale tag is ignored. True when it ended the current one.
bool front_display_flow_done(FrontDisplayFlow* flow, uint32_t tag);
// The hardware started (everything is to be sent again) or stopped (any transfer is dropped).
void front_display_flow_started(FrontDisplayFlow* flow);
void front_display_flow_stopped(FrontDisplayFlow* flow);
// The tag of the transfer to start now, or 0 when none is due.
uint32_t front_display_flow_next(FrontDisplayFlow* flow);
