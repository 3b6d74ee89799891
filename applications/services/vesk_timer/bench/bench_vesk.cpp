// Vesk timer benchmarks, each beside a baseline measured in the same run:
// - a request round trip through the timer service (vesk_timer_get_state) against the core
//   request/reply pattern on a bare service thread (event loop + queue + API lock);
// - the Tick's phase error against the host clock (a running timer for 10 s, or a full minute
//   with --full) against a host thread that sleeps until each whole second; the limit is one
//   clock second plus one 33 ms poll;
// - the CPU used by the process while a timer runs idle against the same time with the timer
//   stopped.
// VESK_BENCH_TRACE=1 prints each Tick's error on standard error.
#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "applications/services/storage/tests/storage_fixture.h"
#include "mirt/core/api_lock.h"
#include "mirt/core/event_loop.h"
#include "mirt/core/memmgr.h"
#include "mirt/core/message_queue.h"
#include "mirt/core/record.h"
#include "mirt/core/thread.h"
#include "sntp/sntp_i.h"
#include "vesk_timer/vesk_timer.h"

namespace {

using Clock = std::chrono::steady_clock;
// With seven runs, the median is the fourth sorted value, runs[3].
constexpr int kRepetitions = 7;

// First makes one untimed warm-up call with iterations / 10 + 1 loops. It then times kRepetitions
// calls, divides each by iterations to get ns per iteration, and returns the median. With 20000
// iterations: warm-up of 2001, then seven timed runs of 20000, and runs[3] after sorting.
double median_ns(int iterations, const std::function<void(int)>& body) {
    std::vector<double> runs;
    body(iterations / 10 + 1);
    for (int r = 0; r < kRepetitions; r++) {
        const auto start = Clock::now();
        body(iterations);
        runs.push_back(std::chrono::duration<double, std::nano>(Clock::now() - start).count() /
                       iterations);
    }
    std::sort(runs.begin(), runs.end());
    return runs[runs.size() / 2];
}

// The last column is ours / baseline. It prints 0 when the baseline is not positive, which avoids
// a division by zero.
void print_row(const char* name, double ours, const char* baseline_name, double baseline,
               const char* unit) {
    printf("%-34s %10.2f %-3s %-34s %10.2f %-3s %6.2fx\n", name, ours, unit, baseline_name,
           baseline, unit, baseline > 0 ? ours / baseline : 0.0);
}

// The core pattern on a bare service thread.
struct Request {
    // The caller allocates the lock already locked and blocks on it. The service writes through
    // result and then unlocks it, so result may point at the caller's stack.
    MirtApiLock lock;
    uint32_t* result;
};

struct BareService {
    MirtMessageQueue* queue;
    MirtEventLoop* loop;
    // Set by the service thread only after the loop exists and is subscribed. Main spins on it
    // before putting requests or stopping the loop.
    std::atomic<bool> ready{false};
};

// Drains every queued request with a zero timeout, stopping when get returns nonzero. Each request
// is answered by writing 1 and releasing the caller's lock.
void bare_on_request(MirtEventLoopObject* object, void*) {
    Request request;
    while (mirt_message_queue_get(static_cast<MirtMessageQueue*>(object), &request, 0) == 0) {
        *request.result = 1;
        mirt_api_lock_unlock(request.lock);
    }
}

// Creates, runs and frees the event loop on the service thread itself. mirt_event_loop_run returns
// only after mirt_event_loop_stop, and then the teardown runs in reverse order of setup.
int32_t bare_body(void* context) {
    auto* service = static_cast<BareService*>(context);
    service->loop = mirt_event_loop_alloc();
    mirt_event_loop_subscribe_message_queue(service->loop, service->queue, MirtEventLoopEventIn,
                                            bare_on_request, service);
    service->ready = true;
    mirt_event_loop_run(service->loop);
    mirt_event_loop_unsubscribe(service->loop, service->queue);
    mirt_event_loop_free(service->loop);
    return 0;
}

double bench_bare_request(int iterations) {
    BareService service;
    // One slot is enough because each caller waits for its reply before putting the next request.
    service.queue = mirt_message_queue_alloc(1, sizeof(Request));
    MirtThread* thread = mirt_thread_alloc_ex("BenchSrv", 4096, bare_body, &service);
    mirt_thread_start(thread);
    while (!service.ready.load()) std::this_thread::yield();
    const double ns = median_ns(iterations, [&](int n) {
        for (int i = 0; i < n; i++) {
            uint32_t result = 0;
            Request request{mirt_api_lock_alloc_locked(), &result};
            // Put and then block until the service unlocks. That is one full round trip, and the
            // lock is freed by the waiting call.
            mirt_message_queue_put(service.queue, &request, MirtWaitForever);
            mirt_api_lock_wait_unlock_and_free(request.lock);
            // Aborts if the reply never wrote the result, so a broken round trip cannot pass as a
            // fast one.
            if (result != 1) abort();
        }
    });
    // Stops the loop from the main thread, then joins before the queue that the loop is subscribed
    // to is freed.
    mirt_event_loop_stop(service.loop);
    mirt_thread_join(thread);
    mirt_thread_free(thread);
    mirt_message_queue_free(service.queue);
    return ns;
}

VeskTimer* start_service() {
    // Held in a function-local static, so the harness is created once and lives for the rest of
    // the process.
    static StorageHarness* storage = new StorageHarness();
    (void)storage;
    // The SNTP record is created, zero-filled, before the timer service thread starts.
    mirt_record_create(RECORD_SNTP, mirt_new_zeroed<Sntp>());
    MirtThread* thread = mirt_thread_alloc_service("VeskTimer", 2048, vesk_timer_srv, nullptr);
    mirt_thread_set_appid(thread, "vesk_timer");
    mirt_thread_start(thread);
    return static_cast<VeskTimer*>(mirt_record_open(RECORD_VESK_TIMER));
}

// Uses the wall clock (system_clock) as milliseconds since the epoch with a fractional part. Both
// the Tick error and the sleep_until baseline are measured against this clock.
double host_ms() {
    return std::chrono::duration<double, std::milli>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// Shared between the service thread (on_event) and main, and the mutex guards every field.
// worst_ms and sum_ms hold absolute errors.
struct PhaseRecord {
    std::mutex mutex;
    double start_ms = 0;
    double worst_ms = 0;
    double sum_ms = 0;
    int ticks = 0;
};

// Runs on the service thread: how late this Tick is against the start plus its elapsed time.
void on_event(const void* message, void* context) {
    const auto* event = static_cast<const VeskTimerEvent*>(message);
    // Skips events other than Tick, and skips the Tick with elapsed 0, which is published at
    // start.
    if (event->type != VeskTimerEventTypeTick || event->time.elapsed_s == 0) return;
    auto* record = static_cast<PhaseRecord*>(context);
    std::lock_guard<std::mutex> lock(record->mutex);
    // The expected time is start_ms plus elapsed_s whole seconds. For example, start 1000.0,
    // elapsed 3 and now 4012.5 give 12.5 ms late; a negative value means early.
    const double error = host_ms() - (record->start_ms + event->time.elapsed_s * 1000.0);
    record->worst_ms = std::max(record->worst_ms, std::abs(error));
    record->sum_ms += std::abs(error);
    record->ticks++;
    if (getenv("VESK_BENCH_TRACE"))
        fprintf(stderr, "tick %u error %.1f ms\n", event->time.elapsed_s, error);
}

// A simple timer of 60 minutes cannot end within the 10 s or 60 s run. The subscription is made
// before start so that no Tick is missed.
void bench_phase(VeskTimer* timer, int seconds, double* worst, double* mean) {
    PhaseRecord record;
    VeskTimerConfig config = vesk_timer_config_default;
    config.mode = VeskTimerModeSimple;
    config.time_mn = 60;
    vesk_timer_set_config(timer, &config);
    MirtPubSubSubscription* sub =
        mirt_pubsub_subscribe(vesk_timer_get_pubsub(timer), on_event, &record);
    {
        std::lock_guard<std::mutex> lock(record.mutex);
        // The start is stamped under the lock because the service thread may read it as soon as
        // the timer runs.
        record.start_ms = host_ms();
    }
    vesk_timer_start(timer);
    // The extra 500 ms lets the last whole second's Tick arrive before the stop.
    std::this_thread::sleep_for(std::chrono::seconds(seconds) + std::chrono::milliseconds(500));
    vesk_timer_stop(timer);
    // Unsubscribing before returning ensures the callback no longer touches the local record.
    mirt_pubsub_unsubscribe(vesk_timer_get_pubsub(timer), sub);
    std::lock_guard<std::mutex> lock(record.mutex);
    *worst = record.worst_ms;
    *mean = record.ticks ? record.sum_ms / record.ticks : -1;
}

void bench_sleep_phase(int seconds, double* worst, double* mean) {
    const double start = host_ms();
    double sum = 0, max = 0;
    for (int s = 1; s <= seconds; s++) {
        // The target truncates start to whole milliseconds, while the error below uses the
        // unrounded start. That adds under 1 ms to each baseline error.
        std::this_thread::sleep_until(std::chrono::system_clock::time_point(
            std::chrono::milliseconds((int64_t)start + s * 1000)));
        const double error = std::abs(host_ms() - (start + s * 1000.0));
        sum += error;
        max = std::max(max, error);
    }
    *worst = max;
    *mean = sum / seconds;
}

// CPU time of all the process's threads, in milliseconds.
double process_cpu_ms() {
    timespec ts;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return ts.tv_sec * 1000.0 + ts.tv_nsec / 1e6;
}

// Percent of one core used by the process over `seconds`.
double cpu_percent(int seconds) {
    const double cpu = process_cpu_ms();
    const auto start = Clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    const double wall = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    return (process_cpu_ms() - cpu) / wall * 100.0;
}

}  // namespace

int main(int argc, char** argv) {
    // Only the first argument is looked at.
    const bool full = argc > 1 && strcmp(argv[1], "--full") == 0;
    const int phase_seconds = full ? 60 : 10;
    VeskTimer* timer = start_service();  // the storage harness starts the runtime

    printf("Vesk timer benchmarks (median of %d runs where repeated)\n\n", kRepetitions);
    // Both sides are measured in ns and divided by 1000 to print microseconds. Each runs 20000
    // iterations.
    print_row("request round trip (get_state)",
              median_ns(20000,
                        [&](int n) {
                            for (int i = 0; i < n; i++) (void)vesk_timer_get_state(timer);
                        }) /
                  1000.0,
              "core request/reply", bench_bare_request(20000) / 1000.0, "us");

    double worst = 0, mean = 0, base_worst = 0, base_mean = 0;
    // The two phase measurements run one after the other, so they never share the CPU.
    bench_phase(timer, phase_seconds, &worst, &mean);
    bench_sleep_phase(phase_seconds, &base_worst, &base_mean);
    char name[64];
    snprintf(name, sizeof(name), "tick phase error, worst of %d s", phase_seconds);
    print_row(name, worst, "host sleep_until, worst", base_worst, "ms");
    print_row("tick phase error, mean", mean, "host sleep_until, mean", base_mean, "ms");
    // Only the worst error is judged against the limit.
    printf("  limit: 1000 ms (one clock second) + 33 ms (one poll) = 1033 ms: %s\n",
           worst <= 1033 ? "within" : "EXCEEDED");

    // Uses the same 60-minute simple config as the phase run. The timer is stopped at this point,
    // so the first five seconds are the idle baseline and the next five run the timer.
    VeskTimerConfig config = vesk_timer_config_default;
    config.mode = VeskTimerModeSimple;
    config.time_mn = 60;
    vesk_timer_set_config(timer, &config);
    const double idle = cpu_percent(5);
    vesk_timer_start(timer);
    const double running = cpu_percent(5);
    vesk_timer_stop(timer);
    print_row("CPU, timer running idle (5 s)", running, "CPU, timer stopped (5 s)", idle, "%");
    return 0;
}
