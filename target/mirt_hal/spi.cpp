// SPI buses over the board's devices: the display bus reaches the back panel model.
#include "mirt_hal/spi.h"

#include <mutex>

#include "board/back_panel.h"
#include "mirt/core/check.h"

namespace {

std::mutex g_bus_mutex[MirtHalSpiBusCount];

MirtHalSpiBus checked(MirtHalSpiBus bus) {
    if (bus >= MirtHalSpiBusCount) mirt_crash("Invalid argument");
    return bus;
}

}  // namespace

void mirt_hal_spi_acquire(MirtHalSpiBus bus) {
    g_bus_mutex[checked(bus)].lock();
}

void mirt_hal_spi_release(MirtHalSpiBus bus) {
    g_bus_mutex[checked(bus)].unlock();
}

bool mirt_hal_spi_bus_tx(MirtHalSpiBus bus, const uint8_t* data, size_t size,
                         uint32_t /*timeout_ms*/) {
    checked(bus);
    mirt_check(data || size == 0);
    board_back_panel_spi(data, size);
    return true;
}
