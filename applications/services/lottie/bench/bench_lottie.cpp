// `./dravik bench lottie`: what a frame costs through the lottie service on each display size,
// beside a bare rlottie render loop of the same file in the same run, both against the file's
// frame period. The service's cost is the lottie thread's CPU time between two delivered frames
// (timer, render, callback); the baselines are a plain thread rendering one frame per period
// (the same pacing, so the same wake-ups and cold caches) and a back-to-back render loop. The
// delivered frame interval shows that playback keeps the file's period.
#include <rlottie_capi.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "applications/services/storage/tests/storage_fixture.h"
#include "cli/cli.h"
#include "lottie/lottie.h"
#include "mirt/core/record.h"
#include "mirt/core/thread.h"

namespace {

using Clock = std::chrono::steady_clock;

double thread_cpu_us() {
    timespec ts;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return ts.tv_sec * 1e6 + ts.tv_nsec / 1e3;
}

struct Timeline {
    std::mutex mutex;
    std::condition_variable done;
    std::vector<double> cpu_us;  // lottie thread CPU time at each frame
    std::vector<Clock::time_point> at;
    size_t wanted = 0;
};

void on_frame(const uint8_t*, void* context) {
    auto* t = static_cast<Timeline*>(context);
    const double cpu = thread_cpu_us();
    std::lock_guard<std::mutex> lock(t->mutex);
    if (t->cpu_us.size() >= t->wanted) return;
    t->cpu_us.push_back(cpu);
    t->at.push_back(Clock::now());
    if (t->cpu_us.size() == t->wanted) t->done.notify_all();
}

struct Figures {
    double bare_us, paced_us, service_us, interval_ms, worst_interval_ms, period_ms;
    size_t frames;
};

double bare_render_us(const std::string& document, size_t* frames, double* period_ms) {
    Lottie_Animation* a = lottie_animation_from_data(document.c_str(), "bench", "");
    if (!a) return -1;
    size_t w = 0, h = 0;
    lottie_animation_get_size(a, &w, &h);
    *frames = lottie_animation_get_totalframe(a);
    *period_ms = 1000.0 / lottie_animation_get_framerate(a);
    std::vector<uint32_t> buf(w * h);
    for (size_t f = 0; f < *frames; f++) lottie_animation_render(a, f, buf.data(), w, h, w * 4);
    const int passes = 20;
    const double start = thread_cpu_us();
    for (int p = 0; p < passes; p++) {
        for (size_t f = 0; f < *frames; f++) {
            std::fill(buf.begin(), buf.end(), 0u);
            lottie_animation_render(a, f, buf.data(), w, h, w * 4);
        }
    }
    const double us = (thread_cpu_us() - start) / (passes * (double)*frames);
    lottie_animation_destroy(a);
    return us;
}

// The same render paced like playback: one frame per period on a plain thread, measured with the
// thread's CPU clock across its sleeps (wake-ups and cold caches included).
double paced_render_us(const std::string& document, size_t count) {
    double us = -1;
    std::thread runner([&] {
        Lottie_Animation* a = lottie_animation_from_data(document.c_str(), "bench", "");
        if (!a) return;
        size_t w = 0, h = 0;
        lottie_animation_get_size(a, &w, &h);
        const size_t frames = lottie_animation_get_totalframe(a);
        const auto period = std::chrono::duration<double>(1.0 / lottie_animation_get_framerate(a));
        std::vector<uint32_t> buf(w * h);
        const double start = thread_cpu_us();
        auto next = Clock::now();
        for (size_t i = 0; i < count; i++) {
            next += std::chrono::duration_cast<Clock::duration>(period);
            std::this_thread::sleep_until(next);  // pacing, as the service's timer does
            std::fill(buf.begin(), buf.end(), 0u);
            lottie_animation_render(a, i % frames, buf.data(), w, h, w * 4);
        }
        us = (thread_cpu_us() - start) / (double)count;
        lottie_animation_destroy(a);
    });
    runner.join();
    return us;
}

bool service_figures(LottieService* service, const std::string& path, size_t count, Figures* out) {
    Timeline t;
    t.wanted = count;
    LottieServiceTask* task = lottie_service_task_alloc(service, on_frame, &t);
    if (!lottie_service_task_set_source(task, path.c_str()) || !lottie_service_task_start(task)) {
        lottie_service_task_free(task);
        return false;
    }
    std::unique_lock<std::mutex> lock(t.mutex);
    const bool got = t.done.wait_for(lock, std::chrono::seconds(60),
                                     [&] { return t.cpu_us.size() == t.wanted; });
    lock.unlock();
    lottie_service_task_free(task);
    if (!got) return false;
    // The first frame comes at start; the steady state is measured from the second on.
    const size_t n = t.cpu_us.size() - 2;
    out->service_us = (t.cpu_us.back() - t.cpu_us[1]) / (double)n;
    double worst = 0;
    for (size_t i = 2; i < t.at.size(); i++) {
        worst = std::max(worst,
                         std::chrono::duration<double, std::milli>(t.at[i] - t.at[i - 1]).count());
    }
    out->interval_ms = std::chrono::duration<double, std::milli>(t.at.back() - t.at[1]).count() / n;
    out->worst_interval_ms = worst;
    return true;
}

}  // namespace

int main() {
    // Kept to the end of the process: the service holds the storage record open.
    StorageHarness& storage = *new StorageHarness();
    std::filesystem::create_directories(storage.ext_dir() + "/bench");
    mirt_record_create(RECORD_CLI, cli_registry_alloc());  // the service adds its command
    MirtThread* thread = mirt_thread_alloc_service("LottieSrv", 32768, lottie_srv, nullptr);
    mirt_thread_set_appid(thread, "lottie");
    mirt_thread_start(thread);
    auto* service = static_cast<LottieService*>(mirt_record_open(RECORD_LOTTIE));

    printf("%-30s %10s %10s %10s %10s %12s %12s\n", "lottie frame (us, ms)", "service", "paced",
           "bare", "period", "interval", "worst");
    int failures = 0;
    for (const char* name : {"pulse_dot_72x16.json", "bouncing_square_160x80.json"}) {
        const std::string document =
            harness_read_host_file(std::string(LOTTIE_SAMPLES_DIR) + "/" + name);
        harness_write_host_file(storage.ext_dir() + "/bench/" + name, document);
        Figures f = {};
        f.bare_us = bare_render_us(document, &f.frames, &f.period_ms);
        f.paced_us = paced_render_us(document, 60);
        if (f.bare_us < 0 || f.paced_us < 0 ||
            !service_figures(service, std::string("/ext/bench/") + name, 61, &f)) {
            printf("%-30s failed\n", name);
            failures++;
            continue;
        }
        printf("%-30s %8.1fus %8.1fus %8.1fus %8.1fms %10.2fms %10.2fms\n", name, f.service_us,
               f.paced_us, f.bare_us, f.period_ms, f.interval_ms, f.worst_interval_ms);
    }
    printf(
        "service: lottie thread CPU per delivered frame (timer, render, callback);\n"
        "paced: a plain thread rendering one frame per period; bare: back-to-back renders;\n"
        "interval: mean (and worst) time between delivered frames, against the period\n");
    return failures ? 1 : 0;
}
