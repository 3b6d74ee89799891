// The SAI over the board's audio interface model (board/sai_ns4168.h): the model's DMA reads the
// buffer in real time and raises the half and complete interrupts on the board's interrupt
// thread; this backend hands them to the firmware's callback unless the transfer that raised
// them has been stopped since.
#include "mirt_hal/sai.h"

#include <atomic>
#include <mutex>

#include "board/sai_ns4168.h"
#include "mirt/core/check.h"
#include "mirt/core/log.h"

namespace {

constexpr const char* kTag = "MirtHalSAI";
// The SAI kernel clock of the board (PLL output).
constexpr uint32_t kKernelClockHz = 45000000;

struct Sai {
    std::mutex mutex;  // orders interrupt delivery against stop
    MirtHalSaiCallback callback = nullptr;
    void* context = nullptr;
    int16_t* buffer = nullptr;
    size_t depth = 0;
    uint32_t transfer = 0;  // counts starts; interrupts of older transfers are dropped
    bool running = false;
};

Sai& sai() {
    static Sai* instance = new Sai();  // a peripheral: lives as long as the process
    return *instance;
}

// Board interrupt thread.
void on_dma_event(uint32_t transfer, bool complete) {
    Sai& s = sai();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (!s.running || transfer != s.transfer || !s.callback) return;
    s.callback(complete ? MirtHalSaiEventTransferComplete : MirtHalSaiEventHalfTransfer, s.context);
}

}  // namespace

uint32_t mirt_hal_sai_mckdiv(uint32_t kernel_hz) {
    const uint64_t denominator = 256ull * MIRT_HAL_SAI_SAMPLE_RATE;
    const uint32_t whole = (uint32_t)(kernel_hz / denominator);
    const uint32_t first_decimal = (uint32_t)((kernel_hz % denominator) * 10 / denominator);
    return whole + (first_decimal == 9 ? 1 : 0);
}

void mirt_hal_sai_init() {
    board_sai_init();
    const uint32_t mckdiv = mirt_hal_sai_mckdiv(kKernelClockHz);
    mirt_check(mckdiv > 0);
    const uint32_t real_freq = kKernelClockHz / (256 * mckdiv);
    MIRT_LOG_I(kTag, "mckdiv: %lu, real_freq: %lu", (unsigned long)mckdiv,
               (unsigned long)real_freq);
    const double error =
        ((double)real_freq - MIRT_HAL_SAI_SAMPLE_RATE) * 100.0 / MIRT_HAL_SAI_SAMPLE_RATE;
    MIRT_LOG_I(kTag, "error: %.2f%%", error);
    MIRT_LOG_I(kTag, "mirt_hal_sai_init done");
}

void mirt_hal_sai_set_buffer(int16_t* buffer, size_t depth) {
    mirt_check(buffer && depth >= 2 && depth % 2 == 0);
    Sai& s = sai();
    std::lock_guard<std::mutex> lock(s.mutex);
    mirt_check(!s.running);
    s.buffer = buffer;
    s.depth = depth;
}

void mirt_hal_sai_set_callback(MirtHalSaiCallback callback, void* context) {
    Sai& s = sai();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.callback = callback;
    s.context = context;
}

void mirt_hal_sai_start() {
    Sai& s = sai();
    std::lock_guard<std::mutex> lock(s.mutex);
    mirt_check(s.buffer);
    if (s.running) return;
    s.running = true;
    s.transfer++;
    board_sai_start(s.buffer, s.depth, s.transfer, on_dma_event);
}

void mirt_hal_sai_stop() {
    Sai& s = sai();
    {
        std::lock_guard<std::mutex> lock(s.mutex);
        if (!s.running) return;
        s.running = false;
    }
    // Outside the lock: the model's thread may be delivering an interrupt that needs it.
    board_sai_stop();
}

bool mirt_hal_sai_is_running() {
    Sai& s = sai();
    std::lock_guard<std::mutex> lock(s.mutex);
    return s.running;
}
