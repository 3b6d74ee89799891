/*
 * Keeps one record per GPIO line under a single mutex: mode, pull, level, a model's watcher and
 * the firmware's interrupt callback. Firmware writes reach a model through the watcher.
 * Model-driven levels reach the firmware as an interrupt when the edge matches the line's
 * interrupt mode. Watchers and callbacks are copied under the lock and called after it is
 * released, so they may call these functions again.
 */
#include "board/gpio_lines.h"

#include <array>
#include <mutex>

#include "board/interrupts.h"

namespace {

struct Line {
    MirtHalGpioMode mode = MirtHalGpioModeInput;
    MirtHalGpioPull pull = MirtHalGpioPullNo;
    bool level = false;
    BoardGpioWatcher watcher;
    MirtHalGpioCallback callback = nullptr;
    void* context = nullptr;
    bool interrupt_enabled = false;
};

std::mutex g_mutex;
std::array<Line, MirtHalGpioPinCount> g_lines;

Line& line(MirtHalGpioPin pin) {
    return g_lines[pin < MirtHalGpioPinCount ? pin : 0];
}

bool is_output(MirtHalGpioMode mode) {
    return mode == MirtHalGpioModeOutputPushPull || mode == MirtHalGpioModeOutputOpenDrain ||
           mode == MirtHalGpioModeAltFunctionPushPull;
}

bool edge_selected(MirtHalGpioMode mode, bool from, bool to) {
    // For example, RiseFall mode with the level unchanged raises nothing, while Rise mode going
    // from false to true raises.
    if (from == to) return false;
    switch (mode) {
        case MirtHalGpioModeInterruptRise:
            return to;
        case MirtHalGpioModeInterruptFall:
            return !to;
        case MirtHalGpioModeInterruptRiseFall:
            return true;
        default:
            return false;
    }
}

}  // namespace

void board_gpio_watch_output(MirtHalGpioPin pin, BoardGpioWatcher watcher) {
    std::lock_guard lock(g_mutex);
    line(pin).watcher = std::move(watcher);
}

void board_gpio_drive_input(MirtHalGpioPin pin, bool level) {
    MirtHalGpioCallback callback = nullptr;
    void* context = nullptr;
    {
        std::lock_guard lock(g_mutex);
        Line& l = line(pin);
        if (is_output(l.mode)) return;  // the processor drives it; the model's level is lost
        const bool from = l.level;
        l.level = level;
        // The old level is compared with the new one, so driving the same level twice raises
        // nothing.
        if (l.interrupt_enabled && l.callback && edge_selected(l.mode, from, level)) {
            callback = l.callback;
            context = l.context;
        }
    }
    if (callback) board_interrupt_raise(callback, context);
}

bool board_gpio_level(MirtHalGpioPin pin) {
    std::lock_guard lock(g_mutex);
    return line(pin).level;
}

void board_gpio_configure(MirtHalGpioPin pin, MirtHalGpioMode mode, MirtHalGpioPull pull) {
    std::lock_guard lock(g_mutex);
    Line& l = line(pin);
    l.mode = mode;
    l.pull = pull;
    // An input that nothing drives rests at its pull.
    if (!is_output(mode) && pull != MirtHalGpioPullNo) l.level = pull == MirtHalGpioPullUp;
}

void board_gpio_write(MirtHalGpioPin pin, bool level) {
    BoardGpioWatcher watcher;
    {
        std::lock_guard lock(g_mutex);
        Line& l = line(pin);
        // Writes to a line not configured as an output are dropped and the watcher is not called.
        if (!is_output(l.mode)) return;
        l.level = level;
        watcher = l.watcher;
    }
    if (watcher) watcher(level);
}

void board_gpio_set_interrupt(MirtHalGpioPin pin, MirtHalGpioCallback callback, void* context) {
    std::lock_guard lock(g_mutex);
    Line& l = line(pin);
    l.callback = callback;
    l.context = context;
    // Setting a callback also enables the interrupt; a null callback disables it.
    l.interrupt_enabled = callback != nullptr;
}

void board_gpio_enable_interrupt(MirtHalGpioPin pin, bool enabled) {
    std::lock_guard lock(g_mutex);
    // Enabling stays off while no callback is set.
    line(pin).interrupt_enabled = enabled && line(pin).callback != nullptr;
}
