// USB PD timing of the sink against the board's PD source at the protocol's own timer values:
// attach-to-contract time and GoodCRC latency, each beside the protocol limit it must meet.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

#include "board/pd_source.h"
#include "board/ucpd_port.h"
#include "mirt/core/event_loop.h"
#include "mirt/core/record.h"
#include "mirt/core/thread.h"
#include "power/power_i.h"
#include "power/power_usb_pd.h"

namespace {

PowerUsbPd* g_pd = nullptr;
MirtEventLoop* g_loop = nullptr;

int32_t sink_main(void*) {
    MirtEventLoop* loop = mirt_event_loop_alloc();
    MirtMessageQueue* queue = nullptr;
    PowerUsbPd* pd = power_usb_pd_alloc(&queue);
    mirt_event_loop_subscribe_message_queue(loop, queue, MirtEventLoopEventIn,
                                            power_usb_pd_msg_handler, pd);
    __atomic_store_n(&g_pd, pd, __ATOMIC_RELEASE);
    __atomic_store_n(&g_loop, loop, __ATOMIC_RELEASE);
    mirt_event_loop_run(loop);
    return 0;
}

// Reads the sink's reports, as the power service would.
int32_t power_main(void* context) {
    auto* power = static_cast<Power*>(context);
    for (;;) {
        PowerMessage m;
        mirt_message_queue_get(power->message_queue, &m, MirtWaitForever);
    }
}

template <typename Predicate>
bool wait_for(Predicate predicate, int timeout_ms) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (!predicate()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return true;
}

void print(const char* name, std::vector<double> v, double limit, const char* limit_name) {
    std::sort(v.begin(), v.end());
    printf("%-26s min %8.3f  median %8.3f  max %8.3f ms   baseline %8.3f ms (%s)\n", name,
           v.front(), v[v.size() / 2], v.back(), limit, limit_name);
}

}  // namespace

int main() {
    mirt_thread_init();
    mirt_record_init();
    std::thread(mirt_thread_scrub).detach();
    auto* power = new Power{};
    power->message_queue = mirt_message_queue_alloc(64, sizeof(PowerMessage));
    mirt_record_create(RECORD_POWER, power);
    MirtThread* reader = mirt_thread_alloc_ex("PowerReports", 2048, power_main, power);
    mirt_thread_start(reader);

    PdSourceTimers timers;  // the protocol's values, nothing widened
    PdSource source(timers);
    board_ucpd_attach_partner(&source);
    source.set_capabilities({{true, 5000, 5000, 3000}, {true, 9000, 9000, 3000}});
    MirtThread* sink = mirt_thread_alloc_ex("PdSink", 4096, sink_main, nullptr);
    mirt_thread_start(sink);
    wait_for([] { return __atomic_load_n(&g_loop, __ATOMIC_ACQUIRE) != nullptr; }, 2000);
    power_usb_pd_start(g_pd);

    constexpr int kRounds = 10;
    std::vector<double> attach, goodcrc_max, goodcrc_last;
    int failed = 0;
    for (int i = 0; i < kRounds; i++) {
        source.set_attached(true);
        if (!wait_for([&] { return source.status().attach_to_contract_ms >= 0; }, 5000)) {
            failed++;
        } else {
            const PdSourceStatus st = source.status();
            attach.push_back(st.attach_to_contract_ms);
            goodcrc_max.push_back(st.goodcrc_max_ms);
            goodcrc_last.push_back(st.goodcrc_last_ms);
        }
        source.set_attached(false);
        // The sink notices the detach at its next CC poll.
        wait_for(
            [] {
                PowerUsbPdCapability caps;
                power_usb_pd_get_capabilities(g_pd, &caps);
                return caps.cc_line == 0;
            },
            2000);
    }
    printf("USB PD sink against the board's PD source, %d attach cycles (%d without contract)\n",
           kRounds, failed);
    if (attach.empty()) return 1;
    // The source sends capabilities within tFirstSourceCap (250 ms) of attach; the sink must
    // notice the attach (CC poll, 500 ms), answer within tSenderResponse (30 ms) and the source
    // needs tSrcTransition (35 ms) before PS_RDY.
    print("attach to contract", attach, 500 + 250 + 30 + 35,
          "CC poll 500 + tFirstSourceCap 250 + tSenderResponse 30 + tSrcTransition 35");
    print("GoodCRC latency (last)", goodcrc_last, 1.1, "tReceive");
    print("GoodCRC latency (worst)", goodcrc_max, 1.1, "tReceive");
    fflush(stdout);
    _exit(0);
}
