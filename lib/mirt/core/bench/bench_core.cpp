// Core runtime benchmarks. Each figure stands beside a baseline measured in the same run:
// - request/reply through a service thread (event loop + message queue + API lock) against a
//   bare two-thread std::mutex/std::condition_variable ping-pong;
// - publish/subscribe fan-out to 8 subscribers against 8 direct function calls;
// - memory manager alloc/free of mixed sizes against the C library's malloc/free;
// - process start to "Startup complete" of the simulated device against a bare process start.
// Every figure is the median of several repetitions, in nanoseconds per operation (the start-up
// figure in milliseconds).
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "bench_boot.h"
#include "mirt/core/api_lock.h"
#include "mirt/core/event_loop.h"
#include "mirt/core/kernel.h"
#include "mirt/core/memmgr.h"
#include "mirt/core/message_queue.h"
#include "mirt/core/pubsub.h"
#include "mirt/core/record.h"
#include "mirt/core/thread.h"

namespace {

constexpr int kRepetitions = 7;

using Clock = std::chrono::steady_clock;

// Runs `body(iterations)` kRepetitions times; returns the median in ns per iteration.
double median_ns(int iterations, const std::function<void(int)>& body) {
    std::vector<double> runs;
    // Warm-up with a tenth of the work; the +1 keeps it from being zero for small counts.
    body(iterations / 10 + 1);  // warm-up
    for (int r = 0; r < kRepetitions; r++) {
        auto start = Clock::now();
        body(iterations);
        auto elapsed = std::chrono::duration<double, std::nano>(Clock::now() - start).count();
        // Total time divided by iterations gives ns per operation, e.g. 2,000,000 ns over 20000
        // iterations gives 100.
        runs.push_back(elapsed / iterations);
    }
    std::sort(runs.begin(), runs.end());
    return runs[runs.size() / 2];
}

void print_row(const char* name, double ours, const char* baseline_name, double baseline) {
    // The ratio is ours over baseline, so a value above 1 means slower than the baseline.
    printf("%-34s %10.1f   %-30s %10.1f   %6.2fx\n", name, ours, baseline_name, baseline,
           ours / baseline);
}

// Request/reply through a service: the service thread runs an event loop watching its queue.
struct Request {
    // Copied by value into the queue. result points at the client's stack, which stays valid
    // because the client waits on lock until the reply is written.
    MirtApiLock lock;
    uint32_t argument;
    uint32_t* result;
};

struct Service {
    MirtMessageQueue* queue;
    MirtEventLoop* loop;
    std::atomic<bool> ready{false};
};

void service_on_request(MirtEventLoopObject* object, void* context) {
    (void)context;
    Request request;
    // Time-out 0: if the queue is already empty, nothing is done.
    if (mirt_message_queue_get(static_cast<MirtMessageQueue*>(object), &request, 0) != 0) return;
    *request.result = request.argument + 1;
    mirt_api_lock_unlock(request.lock);
}

int32_t service_body(void* context) {
    auto* service = static_cast<Service*>(context);
    service->loop = mirt_event_loop_alloc();
    mirt_event_loop_subscribe_message_queue(service->loop, service->queue, MirtEventLoopEventIn,
                                            service_on_request, service);
    // ready is set only after loop exists and is subscribed, so the later mirt_event_loop_stop
    // never sees a null loop.
    service->ready = true;
    mirt_event_loop_run(service->loop);
    mirt_event_loop_unsubscribe(service->loop, service->queue);
    mirt_event_loop_free(service->loop);
    return 0;
}

double bench_request_reply(int iterations) {
    Service service;
    // Depth 8, but each client waits for its reply, so at most one request is queued at a time.
    service.queue = mirt_message_queue_alloc(8, sizeof(Request));
    MirtThread* thread = mirt_thread_alloc_ex("BenchSrv", 4096, service_body, &service);
    mirt_thread_start(thread);
    while (!service.ready.load()) std::this_thread::yield();
    double ns = median_ns(iterations, [&](int n) {
        for (int i = 0; i < n; i++) {
            uint32_t result = 0;
            // A fresh lock per request, freed after the wait, so lock allocation is part of the
            // measured cost.
            Request request{mirt_api_lock_alloc_locked(), uint32_t(i), &result};
            mirt_message_queue_put(service.queue, &request, MirtWaitForever);
            mirt_api_lock_wait_unlock_and_free(request.lock);
            if (result != uint32_t(i) + 1) abort();
        }
    });
    // Stopping the loop makes mirt_event_loop_run return, and service_body then unsubscribes and
    // frees it before the join.
    mirt_event_loop_stop(service.loop);
    mirt_thread_join(thread);
    mirt_thread_free(thread);
    mirt_message_queue_free(service.queue);
    return ns;
}

double bench_condvar_ping_pong(int iterations) {
    std::mutex mutex;
    std::condition_variable changed;
    uint64_t requests = 0, replies = 0;
    bool stop = false;
    std::thread server([&] {
        std::unique_lock lock(mutex);
        for (;;) {
            // The predicate guards against spurious wakeups. Both sides wait on one condition
            // variable, hence notify_all.
            changed.wait(lock, [&] { return stop || requests > replies; });
            if (stop) return;
            replies++;
            changed.notify_all();
        }
    });
    double ns = median_ns(iterations, [&](int n) {
        for (int i = 0; i < n; i++) {
            std::unique_lock lock(mutex);
            requests++;
            changed.notify_all();
            changed.wait(lock, [&] { return replies == requests; });
        }
    });
    {
        std::lock_guard lock(mutex);
        // stop is set under the mutex so the server cannot check the predicate between the write
        // and the notify and miss it.
        stop = true;
    }
    changed.notify_all();
    server.join();
    return ns;
}

// Publish/subscribe fan-out.
constexpr int kSubscribers = 8;
// A shared atomic sink keeps the compiler from removing the subscriber's work.
std::atomic<uint64_t> g_sink{0};

// noinline keeps the direct-call baseline from inlining the body and beating pubsub for that
// reason alone.
__attribute__((noinline)) void subscriber(const void* message, void* context) {
    g_sink.fetch_add(*static_cast<const uint32_t*>(message) + uintptr_t(context),
                     std::memory_order_relaxed);
}

double bench_pubsub(int iterations) {
    MirtPubSub* pubsub = mirt_pubsub_alloc();
    MirtPubSubSubscription* subs[kSubscribers];
    for (int i = 0; i < kSubscribers; i++) {
        subs[i] = mirt_pubsub_subscribe(pubsub, subscriber, reinterpret_cast<void*>(uintptr_t(i)));
    }
    double ns = median_ns(iterations, [&](int n) {
        for (int i = 0; i < n; i++) {
            uint32_t message = uint32_t(i);
            mirt_pubsub_publish(pubsub, &message);
        }
    });
    for (auto* sub : subs) mirt_pubsub_unsubscribe(pubsub, sub);
    mirt_pubsub_free(pubsub);
    return ns;
}

double bench_direct_calls(int iterations) {
    // The volatile function pointer forces a real indirect call on every use.
    void (*volatile target)(const void*, void*) = subscriber;
    return median_ns(iterations, [&](int n) {
        for (int i = 0; i < n; i++) {
            uint32_t message = uint32_t(i);
            for (int s = 0; s < kSubscribers; s++) {
                target(&message, reinterpret_cast<void*>(uintptr_t(s)));
            }
        }
    });
}

// Mixed-size alloc/free: a rolling window of live blocks, sizes from 8 bytes to 2 KiB.
template <typename Alloc, typename Free>
double bench_heap(int iterations, Alloc alloc, Free release) {
    constexpr int kWindow = 64;
    static const size_t kSizes[] = {8, 24, 40, 64, 100, 128, 256, 512, 1000, 2048};
    return median_ns(iterations, [&](int n) {
        void* live[kWindow] = {};
        for (int i = 0; i < n; i++) {
            // 7 and 64 share no factor, so every 64 iterations touch every slot once. Sizes cycle
            // as (i * 13) % 10; e.g. i = 1 uses slot 7 and a 64-byte block.
            int slot = (i * 7) % kWindow;
            if (live[slot]) release(live[slot]);
            live[slot] = alloc(kSizes[(i * 13) % (sizeof(kSizes) / sizeof(kSizes[0]))]);
            // Writing one byte touches each block so the allocation cannot be optimised away.
            static_cast<volatile char*>(live[slot])[0] = 1;
        }
        // Blocks still live after the loop are released, so every repetition starts with nothing
        // held.
        for (void*& block : live) {
            if (block) release(block);
        }
    });
}

}  // namespace

int main() {
    mirt_kernel_init();
    mirt_thread_init();
    mirt_record_init();
    // mirt_thread_scrub runs on a detached standard thread for the rest of the process.
    std::thread(mirt_thread_scrub).detach();

    printf("core runtime benchmarks: ns per operation, median of %d runs\n\n", kRepetitions);
    printf("%-34s %10s   %-30s %10s   %7s\n", "figure", "ns/op", "baseline", "ns/op", "ratio");

    // Argument evaluation order is unspecified, so either benchmark of a row may run first; both
    // finish before the row prints.
    print_row("request/reply via service", bench_request_reply(20000), "mutex+condvar ping-pong",
              bench_condvar_ping_pong(20000));
    print_row("pubsub publish to 8 subscribers", bench_pubsub(200000), "8 direct calls",
              bench_direct_calls(200000));
    print_row("memmgr alloc+free mixed sizes", bench_heap(200000, mirt_malloc, mirt_free),
              "malloc+free mixed sizes", bench_heap(200000, malloc, free));

    const double boot = bench_boot_to_startup_ms(kRepetitions);
    const double bare = bench_bare_process_ms(kRepetitions);
    printf("\n%-34s %10s   %-30s %10s   %7s\n", "figure", "ms", "baseline", "ms", "ratio");
    // A negative result from either measurement means the row is not printed.
    if (boot < 0 || bare < 0) {
        printf(
            "process start to Startup complete: not measured (dravik-sim not built next to "
            "this binary)\n");
    } else {
        print_row("process start to Startup complete", boot, "bare process start + line", bare);
    }
    return 0;
}
