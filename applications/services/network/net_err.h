// Results of the TCP/IP stack's calls.
#pragma once

#include <cstdint>

typedef int8_t NetErr;

constexpr NetErr NetErrOk = 0;
constexpr NetErr NetErrMem = -1;  // out of buffer room: try again later
constexpr NetErr NetErrBuf = -2;
constexpr NetErr NetErrVal = -6;    // illegal value
constexpr NetErr NetErrUse = -8;    // address in use
constexpr NetErr NetErrConn = -11;  // not connected
constexpr NetErr NetErrAbrt = -13;  // connection aborted
constexpr NetErr NetErrRst = -14;   // connection reset by the peer
constexpr NetErr NetErrClsd = -15;  // connection closed
