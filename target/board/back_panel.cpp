/*
 * Puts the SSD1320 model on the board as the back panel. GPIO watchers pass the supply and reset
 * lines into the model, a detached thread pulses the tearing input every period, and SPI bytes,
 * the gray picture and the status all take one mutex that guards the model. The panel is built on
 * first use by any of the four entry points, and board_back_panel_attach only forces that
 * construction. The watchers and the thread run on other threads, so every access to the model
 * goes through the same lock.
 */
#include "board/back_panel.h"

#include <pthread.h>

#include <chrono>
#include <mutex>
#include <thread>

#include "board/gpio_lines.h"
#include "board/ssd1320_model.h"

namespace {

constexpr auto kRefreshPeriod = std::chrono::milliseconds(16);

class BackPanel {
public:
    BackPanel() {
        // The watchers keep `this`, and the instance is never deleted, so the pointer stays valid
        // until the process exits.
        board_gpio_watch_output(MirtHalGpioPinBackPower, [this](bool on) {
            std::lock_guard lock(mutex_);
            model_.set_panel_supply(on);
        });
        board_gpio_watch_output(MirtHalGpioPinBackReset, [this](bool level) {
            std::lock_guard lock(mutex_);
            // Only a low level resets the model; a high level leaves its state alone.
            if (!level) model_.reset();
        });
        std::thread([] {
            pthread_setname_np(pthread_self(), "board-back");
            auto next = std::chrono::steady_clock::now();
            for (;;) {
                // The thread advances a fixed deadline instead of sleeping a period after each
                // pulse, so the time the pulses take does not add up into drift.
                next += kRefreshPeriod;
                std::this_thread::sleep_until(next);
                // High then low makes one tearing pulse per period.
                board_gpio_drive_input(MirtHalGpioPinBackTearing, true);
                board_gpio_drive_input(MirtHalGpioPinBackTearing, false);
            }
        }).detach();
    }

    void spi(const uint8_t* data, size_t size) {
        // The D/C level is sampled before the lock is taken: high marks the bytes as data, low as
        // a command.
        const bool is_data = board_gpio_level(MirtHalGpioPinBackDataCommand);
        std::lock_guard lock(mutex_);
        model_.write(data, size, is_data);
    }

    std::vector<uint8_t> gray() {
        std::lock_guard lock(mutex_);
        return model_.render_gray();
    }

    std::string status() {
        std::lock_guard lock(mutex_);
        return model_.status_json();
    }

private:
    std::mutex mutex_;
    Ssd1320Model model_;
};

BackPanel& panel() {
    // It is created with new and never deleted, so the watchers and the detached thread never
    // refer to a destroyed panel, even during exit.
    static BackPanel* instance = new BackPanel();  // part of the board: lives until exit
    return *instance;
}

}  // namespace

void board_back_panel_spi(const uint8_t* data, size_t size) {
    panel().spi(data, size);
}

void board_back_panel_attach() {
    panel();
}

std::vector<uint8_t> board_back_panel_gray() {
    return panel().gray();
}

std::string board_back_panel_status_json() {
    return panel().status();
}
