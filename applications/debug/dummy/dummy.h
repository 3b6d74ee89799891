// "Dummy": the smallest debug application. It logs its argument, then waits for the exit signal
// and ends; every other signal is declined. It exercises the loader from the command line.
#pragma once

#include <cstdint>

int32_t dummy_app(void* args);
