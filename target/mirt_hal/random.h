// Hardware random number generator.
#pragma once

#include <cstddef>
#include <cstdint>

uint32_t mirt_hal_random_get();
void mirt_hal_random_fill_buf(void* buffer, size_t length);
