// The board's built-in time server: answers SNTP (RFC 4330) requests on a loopback UDP port from
// the host clock plus a skew that board control sets. The uplink's hosts map points the time
// server's name at it by default.
#pragma once

#include <cstdint>
#include <string>

// Opens the socket on 127.0.0.1 (free port) and starts the answering thread. False with `error`
// when the socket cannot be opened. The port is recorded as "time" in board/ports.json.
bool time_server_start(std::string* error);
uint16_t time_server_port();
void time_server_set_skew_ms(int64_t skew_ms);
int64_t time_server_skew_ms();
uint64_t time_server_answers();

// Builds the 48-byte answer to `request` (at least 48 bytes, client mode 3) for a server clock
// of `now_unix_us` microseconds since 1970. False when the request is not a client request.
bool time_server_answer(const uint8_t* request, size_t size, int64_t now_unix_us,
                        uint8_t answer[48]);
