/*
 * Plays the board's SAI audio path. A stream thread reads the firmware's circular buffer at 44100
 * Hz times a clock scale, about every 2 ms, and raises an interrupt at the middle and at the end
 * of the buffer. The samples it reads go to a Speaker, which keeps up to 60 s for take() and can
 * record a WAV file. Samples are zeroed while the Amplifier, decoded from CTRL pin pulses, is off.
 * The first board_* call creates the single Sai. start and stop bump generation_ to end a running
 * stream, and stop returns once the stream thread is idle.
 */
#include "board/sai_ns4168.h"

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <mutex>
#include <thread>

#include "board/gpio_lines.h"
#include "board/interrupts.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr uint32_t kSampleRate = 44100;
// About 88 samples per wake-up at 44100 Hz.
constexpr auto kPace = std::chrono::milliseconds(2);
// A host hiccup longer than this many samples is not made up for: the board's clock pauses.
constexpr uint64_t kMaxCatchUp = 1024;
// 2,646,000 samples at most; the oldest are dropped.
constexpr size_t kMaxBuffered = 60 * kSampleRate;
// Generous against a host that preempts the firmware in the middle of a 5 us pulse; the driver
// waits 10 ms after its pulses.
constexpr auto kCtrlSettle = std::chrono::milliseconds(5);

// The NS4168's one-wire control as seen on its CTRL pin.
class Amplifier {
public:
    // Rises count pulses; a rise after CTRL sat low for kCtrlSettle restarts the count, and a fall
    // while on turns the amplifier off.
    void on_level(bool level) {
        std::lock_guard<std::mutex> lock(mutex_);
        const Clock::time_point now = Clock::now();
        settle(now);
        if (level && !level_) {
            if (now - last_fall_ >= kCtrlSettle) edges_ = 0;  // it had shut down
            edges_++;
            last_rise_ = now;
        } else if (!level && level_) {
            if (on_) {
                on_ = false;
                edges_ = 0;
            }
            last_fall_ = now;
        }
        level_ = level;
    }

    bool is_on() {
        std::lock_guard<std::mutex> lock(mutex_);
        settle(Clock::now());
        return on_;
    }

    void status(BoardAudioStatus* out) {
        std::lock_guard<std::mutex> lock(mutex_);
        settle(Clock::now());
        out->amplifier_on = on_;
        out->amplifier_mode = mode_;
        out->amplifier_starts = starts_;
    }

private:
    // Settled lazily on edges and queries, with no timer: on once CTRL stays high kCtrlSettle
    // after the last rise. mode_ is the number of rises, so three rises with the last held high
    // give mode 3.
    void settle(Clock::time_point now) {
        if (on_ || !level_ || edges_ == 0 || now - last_rise_ < kCtrlSettle) return;
        on_ = true;
        mode_ = edges_;
        starts_++;
    }

    std::mutex mutex_;
    bool level_ = false;
    bool on_ = false;
    uint8_t edges_ = 0;
    uint8_t mode_ = 0;
    uint32_t starts_ = 0;
    Clock::time_point last_rise_{};
    Clock::time_point last_fall_{};
};

class Speaker {
public:
    // Reopening truncates the file; a failed open turns recording off, but buffering for take()
    // continues.
    bool set_file(const std::string& path) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (file_) fclose(file_);
        file_ = fopen(path.c_str(), "w+b");
        file_samples_ = 0;
        if (!file_) return false;
        write_header();
        return true;
    }

    void play(const int16_t* samples, size_t count) {
        std::lock_guard<std::mutex> lock(mutex_);
        // Every sample counts, including zeros while muted.
        played_ += count;
        buffered_.insert(buffered_.end(), samples, samples + count);
        while (buffered_.size() > kMaxBuffered) buffered_.pop_front();
        if (!file_) return;
        uint8_t bytes[2 * 256];
        // Written as little-endian 16-bit in blocks of 256, then the header is rewritten to match.
        for (size_t done = 0; done < count;) {
            const size_t n = std::min<size_t>(count - done, 256);
            for (size_t i = 0; i < n; i++) {
                const uint16_t v = (uint16_t)samples[done + i];
                bytes[2 * i] = (uint8_t)(v & 0xFF);
                bytes[2 * i + 1] = (uint8_t)(v >> 8);
            }
            fwrite(bytes, 1, 2 * n, file_);
            done += n;
        }
        file_samples_ += count;
        write_header();
    }

    // Each sample is returned once, at most the last 60 s.
    std::vector<int16_t> take() {
        std::lock_guard<std::mutex> lock(mutex_);
        std::vector<int16_t> out(buffered_.begin(), buffered_.end());
        buffered_.clear();
        return out;
    }

    uint64_t played() {
        std::lock_guard<std::mutex> lock(mutex_);
        return played_;
    }

private:
    // The header carries the sizes so far, so the file is a valid WAV at any moment.
    void write_header() {
        // The 44-byte header has its RIFF size patched at offset 4 and its data size at 40; 1000
        // samples give 2000 and 2036.
        const std::vector<uint8_t> header = board_speaker_wav({});
        std::vector<uint8_t> h = header;
        const uint32_t data_bytes = (uint32_t)(file_samples_ * 2);
        const uint32_t riff = 36 + data_bytes;
        for (int i = 0; i < 4; i++) {
            h[4 + i] = (uint8_t)(riff >> (8 * i));
            h[40 + i] = (uint8_t)(data_bytes >> (8 * i));
        }
        fseek(file_, 0, SEEK_SET);
        fwrite(h.data(), 1, h.size(), file_);
        // Back to the end so the next samples append.
        fseek(file_, 0, SEEK_END);
        fflush(file_);
    }

    std::mutex mutex_;
    FILE* file_ = nullptr;
    uint64_t file_samples_ = 0;
    uint64_t played_ = 0;
    std::deque<int16_t> buffered_;
};

// The DMA reads memory behind the processor's back, as the firmware refills the other half; the
// read is not an access of any firmware thread, so the race detector is kept out of it.
#if defined(__clang__) || defined(__GNUC__)
__attribute__((no_sanitize("thread")))
#endif
void dma_read(const int16_t* from, int16_t* to, size_t count) {
    for (size_t i = 0; i < count; i++) to[i] = from[i];
}

class Sai {
public:
    Sai() {
        // CTRL's output level drives the amplifier model; the thread is detached because the
        // instance is never destroyed.
        board_gpio_watch_output(MirtHalGpioPinAudioCtrl,
                                [this](bool level) { amp_.on_level(level); });
        std::thread([this] { run(); }).detach();
    }

    void start(const int16_t* buffer, size_t depth, uint32_t transfer, BoardSaiDmaHandler handler) {
        std::lock_guard<std::mutex> lock(mutex_);
        buffer_ = buffer;
        depth_ = depth;
        transfer_ = transfer;
        handler_ = handler;
        running_ = true;
        // Bumping generation_ ends a stream on the old parameters; run() then restarts with these.
        generation_++;
        cv_.notify_all();
    }

    void stop() {
        std::unique_lock<std::mutex> lock(mutex_);
        running_ = false;
        generation_++;
        cv_.notify_all();
        // Once busy_ drops, the stream thread no longer reads the buffer.
        idle_cv_.wait(lock, [&] { return !busy_; });
    }

    void status(BoardAudioStatus* out) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            out->sai_running = running_;
        }
        amp_.status(out);
        out->samples_played = speaker_.played();
    }

    Speaker& speaker() { return speaker_; }
    // Read on every pass, so a change applies without a restart.
    void set_clock_scale(double scale) { clock_scale_ = scale; }

private:
    static void raise(void* context) {
        // The context packs transfer << 1 | complete: transfer 5 at the end arrives as 11 and
        // unpacks to (5, true).
        const uintptr_t packed = (uintptr_t)context;
        const BoardSaiDmaHandler handler = g_handler.load();
        if (handler) handler((uint32_t)(packed >> 1), (packed & 1) != 0);
    }

    void run() {
        pthread_setname_np(pthread_self(), "board-sai");
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            cv_.wait(lock, [&] { return running_; });
            const uint64_t generation = generation_;
            const int16_t* buffer = buffer_;
            const size_t depth = depth_;
            const uint32_t transfer = transfer_;
            // Published atomically because the static raise reads no instance.
            g_handler = handler_;
            busy_ = true;
            // Unlocked for the whole stream so start and stop can get in.
            lock.unlock();
            stream(buffer, depth, transfer, generation);
            lock.lock();
            busy_ = false;
            idle_cv_.notify_all();
        }
    }

    bool still(uint64_t generation) {
        std::lock_guard<std::mutex> lock(mutex_);
        return running_ && generation_ == generation;
    }

    void stream(const int16_t* buffer, size_t depth, uint32_t transfer, uint64_t generation) {
        // Samples are owed by elapsed time: due = elapsed × 44100 × scale, and each pass plays due
        // − consumed.
        Clock::time_point base = Clock::now();
        uint64_t consumed = 0;
        size_t position = 0;
        std::vector<int16_t> chunk;
        while (still(generation)) {
            {
                std::unique_lock<std::mutex> lock(mutex_);
                // Sleeps kPace, or ends at once on stop or restart.
                cv_.wait_until(lock, Clock::now() + kPace,
                               [&] { return !running_ || generation_ != generation; });
                if (!running_ || generation_ != generation) return;
            }
            const Clock::time_point now = Clock::now();
            const double rate = kSampleRate * clock_scale_.load();
            const double elapsed = std::chrono::duration<double>(now - base).count();
            uint64_t due = (uint64_t)(elapsed * rate);
            // A 100 ms stall owes 4410 samples; only 1024 are played, and base moves so later
            // passes count from there.
            if (due - consumed > kMaxCatchUp) {
                // The host stalled the board: resume from here instead of racing ahead.
                base = now - std::chrono::duration_cast<Clock::duration>(
                                 std::chrono::duration<double>((consumed + kMaxCatchUp) / rate));
                due = consumed + kMaxCatchUp;
            }
            size_t count = (size_t)(due - consumed);
            // Sampled once per pass, so a whole pass is muted or not.
            const bool amp_on = amp_.is_on();
            while (count > 0) {
                // Pieces stop at the middle or the end: with depth 512, position 200 and 100 owed,
                // 56 samples, a half interrupt, then 44 more.
                const size_t half = depth / 2;
                const size_t boundary = position < half ? half : depth;
                const size_t n = std::min(count, boundary - position);
                chunk.resize(n);
                dma_read(buffer + position, chunk.data(), n);
                if (!amp_on) std::fill(chunk.begin(), chunk.end(), 0);
                speaker_.play(chunk.data(), n);
                position += n;
                consumed += n;
                count -= n;
                if (position == boundary) {
                    const bool complete = position == depth;
                    if (complete) position = 0;
                    // The middle raises with complete false; the end raises with complete true and
                    // wraps to 0.
                    board_interrupt_raise(raise, (void*)(((uintptr_t)transfer << 1) | complete));
                }
            }
        }
    }

    static inline std::atomic<BoardSaiDmaHandler> g_handler{nullptr};

    std::mutex mutex_;
    std::condition_variable cv_;
    std::condition_variable idle_cv_;
    const int16_t* buffer_ = nullptr;
    size_t depth_ = 0;
    uint32_t transfer_ = 0;
    BoardSaiDmaHandler handler_ = nullptr;
    bool running_ = false;
    bool busy_ = false;
    uint64_t generation_ = 0;
    std::atomic<double> clock_scale_{1.0};
    Amplifier amp_;
    Speaker speaker_;
};

Sai& sai() {
    static Sai* instance = new Sai();  // part of the board: lives until the process ends
    return *instance;
}

}  // namespace

void board_sai_start(const int16_t* buffer, size_t depth, uint32_t transfer,
                     BoardSaiDmaHandler handler) {
    sai().start(buffer, depth, transfer, handler);
}

void board_sai_init() {
    // Only creates the instance, so the CTRL watch and the thread exist before the first start.
    sai();
}

void board_sai_stop() {
    sai().stop();
}

void board_sai_set_clock_scale(double scale) {
    // Values outside (0, 1] are ignored, so the clock can only slow.
    if (scale > 0 && scale <= 1) sai().set_clock_scale(scale);
}

bool board_speaker_set_file(const std::string& path) {
    return sai().speaker().set_file(path);
}

std::vector<int16_t> board_speaker_take() {
    return sai().speaker().take();
}

// Mono 16-bit PCM at 44100 Hz: byte rate 88200, block align 2. Ten samples give 20 data bytes, a
// RIFF size of 56 and 64 bytes in all.
std::vector<uint8_t> board_speaker_wav(const std::vector<int16_t>& samples) {
    const uint32_t data_bytes = (uint32_t)(samples.size() * 2);
    std::vector<uint8_t> out;
    out.reserve(44 + data_bytes);
    auto text = [&](const char* s) { out.insert(out.end(), s, s + 4); };
    auto u32 = [&](uint32_t v) {
        for (int i = 0; i < 4; i++) out.push_back((uint8_t)(v >> (8 * i)));
    };
    auto u16 = [&](uint16_t v) {
        out.push_back((uint8_t)(v & 0xFF));
        out.push_back((uint8_t)(v >> 8));
    };
    text("RIFF");
    u32(36 + data_bytes);
    text("WAVE");
    text("fmt ");
    u32(16);
    u16(1);  // PCM
    u16(1);  // mono
    u32(kSampleRate);
    u32(kSampleRate * 2);
    u16(2);
    u16(16);
    text("data");
    u32(data_bytes);
    for (int16_t s : samples) u16((uint16_t)s);
    return out;
}

BoardAudioStatus board_audio_status() {
    // Each part has its own lock, so the fields may come from slightly different moments.
    BoardAudioStatus status{};
    sai().status(&status);
    return status;
}
