#include "board/interrupts.h"

#include <pthread.h>
#include <sys/prctl.h>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <thread>

#include "mirt/core/kernel.h"

namespace {

struct PendingIrq {
    BoardIrqHandler handler;
    void* context;
};

// The interrupt controller: a queue of raised lines and the thread that services them. Made on
// first use and kept for the life of the process (the board is never switched off from inside).
class InterruptController {
public:
    InterruptController() {
        std::thread([this] { run(); }).detach();
    }

    void raise(BoardIrqHandler handler, void* context) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            queue_.push_back({handler, context});
            raised_++;
        }
        wake_.notify_one();
    }

    void flush() {
        std::unique_lock<std::mutex> lock(mutex_);
        const uint64_t target = raised_;
        done_cv_.wait(lock, [&] { return serviced_ >= target; });
    }

private:
    void run() {
        pthread_setname_np(pthread_self(), "board-irq");
        prctl(PR_SET_TIMERSLACK, 1UL, 0, 0, 0);
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            wake_.wait(lock, [&] { return !queue_.empty(); });
            const PendingIrq irq = queue_.front();
            queue_.pop_front();
            lock.unlock();
            mirt_kernel_isr_enter();
            irq.handler(irq.context);
            mirt_kernel_isr_exit();
            lock.lock();
            serviced_++;
            done_cv_.notify_all();
        }
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable done_cv_;
    std::deque<PendingIrq> queue_;
    uint64_t raised_ = 0;
    uint64_t serviced_ = 0;
};

InterruptController& controller() {
    static InterruptController* instance = new InterruptController();  // lives until exit
    return *instance;
}

}  // namespace

void board_interrupt_raise(BoardIrqHandler handler, void* context) {
    controller().raise(handler, context);
}

void board_interrupt_flush() {
    controller().flush();
}
