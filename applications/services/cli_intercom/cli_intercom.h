// The co-processor CLI client: connects a local pipe to the network co-processor's own command
// line over the intercom's Cli channel. One connection at a time. Service "CliIntercomSrv",
// record "cli_intercom"; it also adds the "sl_cli" command.
#pragma once

#include <cstdint>

#include "containers/pipe/pipe.h"
#include "mirt/core/string.h"

typedef struct CliIntercom CliIntercom;

constexpr const char* CLI_INTERCOM_RECORD = "cli_intercom";

// Service entry.
int32_t cli_intercom_srv(void* context);

// Starts a connection on `pipe` (the caller keeps it). 0 started, 1 a connection is already
// active (left untouched), 2 the Spawn message could not be sent within 100 ms.
int cli_intercom_spawn(CliIntercom* cli_intercom, PipeSide* pipe);
// Blocks until the co-processor ends the current connection; at once when none is active.
void cli_intercom_join(CliIntercom* cli_intercom);

// Runs one co-processor command and copies its answer (up to the next prompt) into `out`. True
// when the whole answer arrived; false when the connection could not be started or the
// co-processor stayed silent for 5 s.
bool cli_intercom_run_command(CliIntercom* cli_intercom, const char* command, PipeSide* out);

// The co-processor's lines of "device_info": runs its "device_info" and writes its key/value
// lines into `out`. The caller prints "sl_intercom_status" ("ok" when this returned true,
// "error" otherwise).
bool cli_intercom_device_info(PipeSide* out);

// The "sl_cli" command: the user's pipe talks to the co-processor's shell until it ends.
void cli_intercom_sl_cli(PipeSide* pipe, MirtString* args, void* context);
