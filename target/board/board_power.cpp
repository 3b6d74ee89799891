#include "board/board_power.h"

#include <cstdlib>
#include <string>

#include "board/board.h"

namespace {

// Carried across the re-execution of the process, like the reset count.
constexpr const char* kStateEnv = "DRAVIK_POWER_STATE";  // "off" or "restored"
constexpr const char* kCutsEnv = "DRAVIK_POWER_CUTS";

bool g_powered = true;
bool g_restored = false;
uint32_t g_cuts = 0;

// Re-executes the process with the power in `state`.
[[noreturn]] void switch_to(const char* state, bool cut) {
    if (cut) setenv(kCutsEnv, std::to_string(g_cuts + 1).c_str(), 1);
    setenv(kStateEnv, state, 1);
    if (cut) board_power_loss();
    board_processor_reset();
}

}  // namespace

void board_power_init() {
    const char* state = getenv(kStateEnv);
    g_powered = !state || std::string(state) != "off";
    g_restored = state && std::string(state) == "restored";
    if (const char* cuts = getenv(kCutsEnv)) g_cuts = (uint32_t)strtoul(cuts, nullptr, 10);
    // A later processor reset is not a power change.
    unsetenv(kStateEnv);
}

void board_power_cut(bool stay_off) {
    if (!g_powered) {
        if (!stay_off) board_power_on();
        return;
    }
    switch_to(stay_off ? "off" : "restored", true);
}

void board_power_on() {
    if (g_powered) return;
    switch_to("restored", false);
}

bool board_powered() {
    return g_powered;
}

uint32_t board_power_cuts() {
    return g_cuts;
}

bool board_power_restored() {
    return g_restored;
}
