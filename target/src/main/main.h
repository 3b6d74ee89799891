// The firmware's main: from reset to a running system. Never returns.
#pragma once

[[noreturn]] void firmware_main();
