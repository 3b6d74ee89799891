/*
 * Models the front panel's link, DMA and scan timing with one FrontPanel, created on first use and
 * never destroyed. Construction installs the FrontPower watcher and starts a detached worker
 * thread. Every member is guarded by one mutex. The worker sleeps on a condition variable until
 * the earliest of three deadlines: the pass interrupt, the next scan-line edge for the timer
 * interrupt, and the DMA end. fire_due then collects what is due under the lock and raises the
 * handlers after releasing it. Any call that changes a deadline notifies wake_ so the worker
 * recomputes.
 */
#include "board/front_panel.h"

#include <pthread.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "board/gpio_lines.h"
#include "board/led_matrix.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kPassPeriod = std::chrono::microseconds(1000);
// This is integer division of microseconds. With 24 scan lines, 1000 / 24 truncates to 41 µs.
constexpr auto kLinePeriod = kPassPeriod / LedMatrix::kScanLines;
// DMA duration is 4 clocks per byte at this rate. For example, 1024 bytes take 1024 * 4 * 1e9 /
// 2e7 = 204800 ns.
constexpr long kDataClockHz = 20000000;

struct Irq {
    BoardIrqHandler handler = nullptr;
    void* context = nullptr;
};

class FrontPanel {
public:
    FrontPanel() {
        board_gpio_watch_output(MirtHalGpioPinFrontPower, [this](bool on) { set_power(on); });
        // The thread keeps `this`, which stays valid because the instance is never deleted.
        std::thread([this] { run(); }).detach();
    }

    void write(const uint8_t* data, size_t size) {
        std::lock_guard lock(mutex_);
        matrix_.clock_bytes(data, size);
        matrix_.end_of_burst();
    }

    void dma_arm(const uint8_t* data, size_t size, BoardIrqHandler done, void* context) {
        std::lock_guard lock(mutex_);
        dma_source_ = data;
        dma_size_ = size;
        dma_done_ = {done, context};
        // Re-arming clears dma_running_, so a transfer in flight is dropped. Its completion
        // handler is replaced and never raised.
        dma_running_ = false;
    }

    void dma_start() {
        {
            std::lock_guard lock(mutex_);
            // A start without an armed buffer, or during a running transfer, is ignored. The bytes
            // are copied here, so the caller's buffer may change after this call.
            if (!dma_source_ || dma_running_) return;
            dma_bytes_.assign(dma_source_, dma_source_ + dma_size_);
            dma_running_ = true;
            dma_end_ = Clock::now() + std::chrono::nanoseconds((long long)dma_size_ * 4 *
                                                               1000000000LL / kDataClockHz);
        }
        wake_.notify_one();
    }

    void dma_stop() {
        std::lock_guard lock(mutex_);
        dma_source_ = nullptr;
        dma_running_ = false;
        dma_done_ = {};
    }

    void scan(const uint8_t* table, size_t size, bool running) {
        std::lock_guard lock(mutex_);
        if (table) matrix_.set_scan_table(table, size);
        // The origin is set only when going from stopped to running. A reload while scanning keeps
        // the same edge phase.
        if (running && !scanning_) scan_origin_ = Clock::now();
        scanning_ = running;
        if (!running) {
            // Stopping the scan also disarms both one-shot interrupts.
            pass_irq_ = {};
            timer_irq_ = {};
        }
    }

    void arm(bool pass, BoardIrqHandler handler, void* context) {
        {
            std::lock_guard lock(mutex_);
            (pass ? pass_irq_ : timer_irq_) = {handler, context};
        }
        wake_.notify_one();
    }

    void set_fault(bool fault) {
        bool level;
        {
            std::lock_guard lock(mutex_);
            fault_ = fault;
            level = switch_on_ && !fault_;
            matrix_.set_power(level);
        }
        // The GPIO line is driven outside this lock because driving it may raise an interrupt and
        // takes the GPIO mutex.
        board_gpio_drive_input(MirtHalGpioPinFrontPowerGood, level);
    }

    std::vector<uint8_t> rgb() {
        std::lock_guard lock(mutex_);
        return matrix_.render_rgb();
    }

    std::string status() {
        std::lock_guard lock(mutex_);
        return matrix_.status_json();
    }

private:
    void set_power(bool on) {
        bool level;
        {
            std::lock_guard lock(mutex_);
            switch_on_ = on;
            level = on && !fault_;
            matrix_.set_power(level);
        }
        board_gpio_drive_input(MirtHalGpioPinFrontPowerGood, level);
    }

    // The next multiple of `period` after `now`, counted from the scan's start.
    Clock::time_point next_edge(Clock::time_point now, Clock::duration period) const {
        const auto elapsed = now - scan_origin_;
        // Truncated division makes the result strictly later than now. With elapsed 2.5 ms and a 1
        // ms period: 2 + 1 = 3, so origin + 3 ms. Exactly 2 ms elapsed also gives 3 ms.
        return scan_origin_ + (elapsed / period + 1) * period;
    }

    void run() {
        pthread_setname_np(pthread_self(), "board-front");
        std::unique_lock lock(mutex_);
        for (;;) {
            const auto now = Clock::now();
            auto deadline = Clock::time_point::max();
            if (scanning_ && pass_irq_.handler) deadline = std::min(deadline, pass_deadline(now));
            if (scanning_ && timer_irq_.handler) {
                deadline = std::min(deadline, next_edge(now, kLinePeriod));
            }
            if (dma_running_) deadline = std::min(deadline, dma_end_);
            if (deadline == Clock::time_point::max()) {
                // Nothing is pending, so the thread waits for a notify with no timeout.
                wake_.wait(lock);
                continue;
            }
            // An early wake (notify or spurious) goes back to recompute the deadlines. Only a
            // timeout reaches fire_due.
            if (wake_.wait_until(lock, deadline) == std::cv_status::no_timeout) continue;
            fire_due(lock, Clock::now());
        }
    }

    Clock::time_point pass_deadline(Clock::time_point now) {
        // The pass deadline is cached while the same handler and context stay armed. A different
        // handler, or the zeroed value left after firing, recomputes it from the next pass edge.
        if (pass_deadline_ <= Clock::time_point() || pass_armed_handler_ != pass_irq_.handler ||
            pass_armed_context_ != pass_irq_.context) {
            pass_deadline_ = next_edge(now, kPassPeriod);
            pass_armed_handler_ = pass_irq_.handler;
            pass_armed_context_ = pass_irq_.context;
        }
        return pass_deadline_;
    }

    void fire_due(std::unique_lock<std::mutex>& lock, Clock::time_point now) {
        // There is one slot each for DMA completion, pass and timer, raised in that order.
        Irq raise[3];
        if (dma_running_ && now >= dma_end_) {
            matrix_.clock_bytes(dma_bytes_.data(), dma_bytes_.size());
            matrix_.end_of_burst();
            dma_running_ = false;
            dma_source_ = nullptr;
            raise[0] = dma_done_;
            dma_done_ = {};
        }
        if (scanning_ && pass_irq_.handler && now >= pass_deadline_) {
            raise[1] = pass_irq_;
            pass_irq_ = {};
            pass_deadline_ = {};
        }
        if (scanning_ && timer_irq_.handler) {
            raise[2] = timer_irq_;
            timer_irq_ = {};
        }
        // The lock is released while raising, so handlers can call back into the panel without
        // deadlocking.
        lock.unlock();
        for (const Irq& irq : raise) {
            // raise keeps its own copies of the handlers, so changes made by a handler don't
            // affect the remaining raises.
            if (irq.handler) board_interrupt_raise(irq.handler, irq.context);
        }
        lock.lock();
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    LedMatrix matrix_;
    bool fault_ = false;  // the supply fails: no power whatever the switch says
    bool switch_on_ = false;
    bool scanning_ = false;
    Clock::time_point scan_origin_{};
    Irq pass_irq_;
    Irq timer_irq_;
    Clock::time_point pass_deadline_{};
    BoardIrqHandler pass_armed_handler_ = nullptr;
    void* pass_armed_context_ = nullptr;
    const uint8_t* dma_source_ = nullptr;
    size_t dma_size_ = 0;
    Irq dma_done_;
    bool dma_running_ = false;
    std::vector<uint8_t> dma_bytes_;
    Clock::time_point dma_end_{};
};

FrontPanel& panel() {
    // The object is never deleted, so the detached worker's `this` stays valid until exit.
    static FrontPanel* instance = new FrontPanel();  // part of the board: lives until exit
    return *instance;
}

}  // namespace

void board_front_link_write(const uint8_t* data, size_t size) {
    panel().write(data, size);
}

void board_front_link_dma_arm(const uint8_t* data, size_t size, BoardIrqHandler done,
                              void* context) {
    panel().dma_arm(data, size, done, context);
}

void board_front_link_dma_start() {
    panel().dma_start();
}

void board_front_link_dma_stop() {
    panel().dma_stop();
}

void board_front_scan_start(const uint8_t* table, size_t size) {
    panel().scan(table, size, true);
}

void board_front_scan_load(const uint8_t* table, size_t size) {
    // This shares scan() with start. Because scanning_ is already true, the table is replaced and
    // the timing origin is kept.
    panel().scan(table, size, true);
}

void board_front_scan_stop() {
    panel().scan(nullptr, 0, false);
}

void board_front_scan_arm_pass_irq(BoardIrqHandler handler, void* context) {
    panel().arm(true, handler, context);
}

void board_front_scan_arm_timer_irq(BoardIrqHandler handler, void* context) {
    panel().arm(false, handler, context);
}

void board_front_panel_attach() {
    // Calling this only forces construction, which installs the power watcher and the worker
    // thread.
    panel();
}

void board_front_panel_set_power_fault(bool fault) {
    panel().set_fault(fault);
}

std::vector<uint8_t> board_front_panel_rgb() {
    return panel().rgb();
}

std::string board_front_panel_status_json() {
    return panel().status();
}
