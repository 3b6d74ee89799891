// The co-processor model's radio, for board control (networks, drops) and the board's status.
#pragma once

#include "coprocessor/channel_wifi.h"

coprocessor::WifiRadio& coprocessor_wifi();
