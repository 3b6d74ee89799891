// The command line over raw TCP on device port 23: one client thread and one shell per
// connection.
#pragma once

constexpr unsigned CLI_SOCKET_PORT = 23;

// Start-up hook: waits for the TCP/IP stack ("network"), then starts the server on its thread.
void cli_socket_on_system_start();
// The greeting of socket shells.
void cli_main_motd(void* context);
