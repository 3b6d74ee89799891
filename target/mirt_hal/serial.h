// Serial ports. Port 6 (Usart6) is the log port; the board prints its bytes on standard output.
#pragma once

#include <cstdint>

typedef enum {
    MirtHalSerialIdUsart1 = 0,
    MirtHalSerialIdUsart2 = 1,
    MirtHalSerialIdUsart3 = 2,
    MirtHalSerialIdUart4 = 3,
    MirtHalSerialIdUart5 = 4,
    MirtHalSerialIdUsart6 = 5,
    MirtHalSerialIdMax,
} MirtHalSerialId;

// Makes `id` the log port at `baud`: registers its log sink.
void mirt_hal_serial_control_set_logging_config(MirtHalSerialId id, uint32_t baud);
