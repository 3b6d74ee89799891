// The TCP/IP stack's start-up hook and the "network" record: a readiness marker that exists
// once the TCP/IP thread runs. Threads that open sockets call network_init_current_thread first.
#pragma once

#define RECORD_NETWORK "network"

typedef struct Network Network;

// Start-up hook: starts the TCP/IP thread, waits until it is up, creates the "network" record
// (no data).
void network_on_system_start();
// `network` is what opening "network" returned (null); crashes while the stack is not running.
void network_init_current_thread(Network* network);
void network_deinit_current_thread();
