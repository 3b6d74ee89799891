// The audio service's refill against its deadline: each half of the sample buffer (2048
// samples) plays for 2048 / 44100 s = 46.44 ms, so reading the next 4096 bytes through the
// storage service and scaling them must finish within that. Measured idle and under load (two
// threads keep the storage service busy with other files, one spins on a host core), beside a
// baseline of the same read and scaling done with direct host I/O in the same run.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "applications/services/storage/tests/storage_fixture.h"
#include "audio/audio_i.h"
#include "mirt/core/memmgr.h"
#include "mirt/core/thread.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kRounds = 2000;
constexpr double kDeadlineMs = 1000.0 * AUDIO_HALF_SAMPLES / 44100.0;
constexpr size_t kSoundBytes = 10 * 44100 * 2;

struct Figures {
    double mean_ms;
    double p99_ms;
    double worst_ms;
};

Figures summarise(std::vector<double> ms) {
    std::sort(ms.begin(), ms.end());
    double sum = 0;
    for (double v : ms) sum += v;
    return {sum / ms.size(), ms[ms.size() * 99 / 100], ms.back()};
}

double since_ms(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// The service's own refill, on a thread with the service's application id.
Figures refill_through_storage(Storage* storage, const std::string& path) {
    std::vector<double> ms;
    harness_run_as("audio", [&] {
        Audio* audio = mirt_new_zeroed<Audio>();
        audio->storage = storage;
        audio->file = storage_file_alloc(storage);
        audio->volume = 0.5f;
        storage_file_open(audio->file, path.c_str(), FSAM_READ, FSOM_OPEN_EXISTING);
        for (int i = 0; i < kRounds; i++) {
            const AudioBufferIndex half = (i % 2) ? AudioBufferIndexPong : AudioBufferIndexPing;
            const Clock::time_point start = Clock::now();
            const bool more = audio_refill_half(audio, half);
            ms.push_back(since_ms(start));
            if (!more) storage_file_seek(audio->file, 0, true);
        }
        storage_file_free(audio->file);
        mirt_free(audio);
    });
    return summarise(ms);
}

// The same read and scaling with direct host I/O.
Figures refill_direct(const std::string& host_path) {
    std::vector<double> ms;
    const int fd = open(host_path.c_str(), O_RDONLY);
    int16_t half[AUDIO_HALF_SAMPLES];
    for (int i = 0; i < kRounds; i++) {
        const Clock::time_point start = Clock::now();
        ssize_t got = read(fd, half, sizeof half);
        if (got <= 0) {
            lseek(fd, 0, SEEK_SET);
            got = 0;
        }
        audio_prepare_samples(half, sizeof half, (size_t)got, 0.5f);
        ms.push_back(since_ms(start));
    }
    close(fd);
    return summarise(ms);
}

void print(const char* name, const Figures& api, const Figures& direct) {
    printf(
        "%-6s refill mean %7.3f ms  p99 %7.3f ms  worst %7.3f ms  worst/deadline %6.2f%%   "
        "baseline direct: mean %7.3f ms  worst %7.3f ms\n",
        name, api.mean_ms, api.p99_ms, api.worst_ms, 100.0 * api.worst_ms / kDeadlineMs,
        direct.mean_ms, direct.worst_ms);
}

}  // namespace

int main() {
    StorageHarness harness;
    const std::string host_path = harness.ext_dir() + "/bench.snd";
    std::string sound(kSoundBytes, '\0');
    for (size_t i = 0; i < sound.size(); i++) sound[i] = (char)(i * 31);
    harness_write_host_file(host_path, sound);
    harness_write_host_file(harness.ext_dir() + "/load.bin", sound);

    printf("audio: refill of one half (%zu bytes) against the %.2f ms deadline, %d rounds\n",
           AUDIO_HALF_BYTES, kDeadlineMs, kRounds);
    print("idle", refill_through_storage(harness.storage(), "/ext/bench.snd"),
          refill_direct(host_path));

    std::atomic<bool> stop{false};
    std::vector<std::thread> load;
    for (int t = 0; t < 2; t++) {
        load.emplace_back([&, t] {
            harness_run_as("load", [&] {
                File* file = storage_file_alloc(harness.storage());
                std::vector<char> chunk(32768);
                const std::string name = "/ext/load" + std::to_string(t) + ".bin";
                while (!stop.load()) {
                    storage_file_open(file, name.c_str(), FSAM_WRITE, FSOM_CREATE_ALWAYS);
                    for (int i = 0; i < 16 && !stop.load(); i++)
                        storage_file_write(file, chunk.data(), chunk.size());
                    storage_file_close(file);
                }
                storage_file_free(file);
            });
        });
    }
    load.emplace_back([&] {
        volatile uint64_t spin = 0;
        while (!stop.load()) spin = spin + 1;
    });
    print("loaded", refill_through_storage(harness.storage(), "/ext/bench.snd"),
          refill_direct(host_path));
    stop = true;
    for (auto& t : load) t.join();
    return 0;
}
