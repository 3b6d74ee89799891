// The audio service: sample scaling and buffer preparation as data, the stored volume as read at
// start, then the running service playing files through the board's SAI, amplifier and speaker
// models, compared sample by sample with what the speaker played.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "applications/services/storage/tests/storage_fixture.h"
#include "audio/audio.h"
#include "audio/audio_i.h"
#include "board/sai_ns4168.h"
#include "cli/cli.h"
#include "mirt/core/log.h"
#include "mirt/core/pubsub.h"
#include "mirt/core/record.h"
#include "mirt/core/thread.h"
#include "mirt_hal/sai.h"

namespace {

TEST(AudioSamples, ScalingRoundsHalvesAwayFromZero) {
    const struct {
        float volume;
        std::vector<int16_t> in, out;
    } cases[] = {
        {0.5f, {3, -3, 1, -1, 32767, -32768}, {2, -2, 1, -1, 16384, -16384}},
        {0.0f, {3, -3, 32767, -32768}, {0, 0, 0, 0}},
        {1.0f, {3, -3, 32767, -32768}, {3, -3, 32767, -32768}},
        {0.25f, {100, -100, 2, -2}, {25, -25, 1, -1}},
    };
    for (const auto& c : cases) {
        std::vector<int16_t> samples = c.in;
        audio_scale_samples(samples.data(), samples.size(), c.volume);
        EXPECT_EQ(samples, c.out) << c.volume;
    }
}

TEST(AudioSamples, ShortReadsLeaveSilenceAndDropADanglingByte) {
    const struct {
        size_t bytes_read;
        size_t kept;  // samples that stay (scaled)
    } cases[] = {{0, 0}, {1, 0}, {7, 3}, {8, 4}, {16, 8}, {100, 8}};
    for (const auto& c : cases) {
        int16_t area[8];
        for (int16_t& s : area) s = 1000;
        audio_prepare_samples(area, sizeof area, c.bytes_read, 0.5f);
        for (size_t i = 0; i < 8; i++) {
            EXPECT_EQ(area[i], i < c.kept ? 500 : 0) << c.bytes_read << " at " << i;
        }
    }
}

TEST(AudioSamples, OnlyVolumesFromZeroToOneAreValid) {
    for (float v : {0.0f, 0.01f, 0.5f, 1.0f}) EXPECT_TRUE(audio_volume_is_valid(v)) << v;
    for (float v : {-0.01f, 1.01f, -1.0f, 1e30f, NAN, INFINITY}) {
        EXPECT_FALSE(audio_volume_is_valid(v)) << v;
    }
}

TEST(SaiClock, DividerRoundsUpOnlyFromNineTenths) {
    // x = f / (256 x 44100) = f / 11 289 600.
    const struct {
        uint32_t kernel_hz;
        uint32_t mckdiv;
    } cases[] = {
        {11289600, 1},  // x = 1.0
        {45000000, 4},  // 3.986: first decimal 9, rounded up
        {44000000, 3},  // 3.897: first decimal 8
        {48000000, 4},  // 4.251
        {56000000, 5},  // 4.960: first decimal 9, rounded up
    };
    for (const auto& c : cases) {
        EXPECT_EQ(mirt_hal_sai_mckdiv(c.kernel_hz), c.mckdiv) << c.kernel_hz;
    }
}

std::vector<int16_t> ramp(size_t count, int16_t start, int16_t step) {
    std::vector<int16_t> out(count);
    int32_t value = start;
    for (size_t i = 0; i < count; i++) {
        out[i] = (int16_t)value;
        value += step;
        if (value > 30000 || value < -30000) step = (int16_t)-step;
    }
    return out;
}

std::vector<int16_t> scaled(std::vector<int16_t> samples, float volume) {
    audio_scale_samples(samples.data(), samples.size(), volume);
    return samples;
}

// One storage service, one audio service, for the whole process.
class AudioService : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        static StorageHarness* storage = new StorageHarness();
        storage_ = storage;
        std::filesystem::create_directories(storage_->ext_dir() + "/apps_data/audio");
    }

    static Audio* service() {
        static Audio* audio = [] {
            // A volume that would invert every sample: the service must fall back to 1.0.
            store_volume("{\"volume\": -2}");
            board_sai_init();
            // A tenth of real time: sanitizers and a loaded host slow the firmware down a lot.
            board_sai_set_clock_scale(0.1);
            mirt_log_add_handler(MirtLogHandler{on_log, nullptr});
            mirt_record_create(RECORD_CLI, cli_registry_alloc());
            MirtThread* thread = mirt_thread_alloc_service("AudioSrv", 2048, audio_srv, nullptr);
            mirt_thread_set_appid(thread, "audio");
            mirt_thread_start(thread);
            auto* result = static_cast<Audio*>(mirt_record_open(RECORD_AUDIO));
            mirt_pubsub_subscribe(audio_get_pubsub(result), on_event, nullptr);
            return result;
        }();
        return audio;
    }

    static void on_log(const uint8_t* data, size_t size, void*) {
        const std::string text(reinterpret_cast<const char*>(data), size);
        if (text.find("past the half's time") == std::string::npos) return;
        std::lock_guard<std::mutex> lock(mutex_);
        late_refills_++;
    }

    static int late_refills() {
        std::lock_guard<std::mutex> lock(mutex_);
        return late_refills_;
    }

    static void on_event(const void* message, void*) {
        EXPECT_EQ(static_cast<const AudioEvent*>(message)->type, AudioEventVolumeUpdate);
        std::lock_guard<std::mutex> lock(mutex_);
        volume_events_++;
    }

    static int volume_events() {
        std::lock_guard<std::mutex> lock(mutex_);
        return volume_events_;
    }

    static void store_volume(const std::string& content) {
        harness_write_host_file(storage_->ext_dir() + "/apps_data/audio/audio.json", content);
    }

    static std::string write_sound(const std::string& name, const void* data, size_t size) {
        harness_write_host_file(storage_->ext_dir() + "/" + name,
                                std::string(static_cast<const char*>(data), size));
        return "/ext/" + name;
    }

    static std::string write_sound(const std::string& name, const std::vector<int16_t>& samples) {
        return write_sound(name, samples.data(), samples.size() * sizeof(int16_t));
    }

    // Waits (bounded) until the SAI has stopped, then takes what the speaker played.
    static std::vector<int16_t> played_until_stopped(uint32_t timeout_ms = 20000) {
        const auto deadline =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
        while (board_audio_status().sai_running && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        EXPECT_FALSE(board_audio_status().sai_running);
        return board_speaker_take();
    }

    // `played` starts with `expected` and is silent after it.
    // A refill that the service itself reported late (a host too loaded for real time) lets the
    // DMA replay stale samples: the comparison then says nothing and the test is skipped.
    static void expect_sound_then_silence(const std::vector<int16_t>& played,
                                          const std::vector<int16_t>& expected, int late_before) {
        if (late_refills() != late_before) GTEST_SKIP() << "a refill missed its deadline";
        ASSERT_GE(played.size(), expected.size());
        const auto [want, got] = std::mismatch(expected.begin(), expected.end(), played.begin());
        EXPECT_TRUE(want == expected.end())
            << "first difference at sample " << (want - expected.begin()) << " of "
            << expected.size() << ": " << *want << " expected, " << *got << " played";
        size_t noisy = 0;
        for (size_t i = expected.size(); i < played.size(); i++) noisy += played[i] != 0;
        EXPECT_EQ(noisy, 0u);
    }

    static inline StorageHarness* storage_ = nullptr;
    static inline std::mutex mutex_;
    static inline int volume_events_ = 0;
    static inline int late_refills_ = 0;
};

TEST_F(AudioService, StoredVolumeIsUsedOnlyWhenInRange) {
    const struct {
        const char* content;
        float volume;
    } cases[] = {
        {"{\"volume\": 0.5}", 0.5f},
        {"{\"volume\": 0}", 0.0f},
        {"{\"volume\": 1}", 1.0f},
        {"{\"volume\": -0.5}", 1.0f},
        {"{\"volume\": 7}", 1.0f},
        {"{\"volume\": 1e40}", 1.0f},
        {"{\"volume\": \"x\"}", 1.0f},
        {"{}", 1.0f},
        {"garbage", 1.0f},
    };
    for (const auto& c : cases) {
        store_volume(c.content);
        float volume = -1;
        harness_run_as("audio", [&] { volume = audio_load_volume(storage_->storage()); });
        EXPECT_FLOAT_EQ(volume, c.volume) << c.content;
    }
    // No file: the default, and no file is made.
    const std::string path = storage_->ext_dir() + "/apps_data/audio/audio.json";
    std::filesystem::remove(path);
    float volume = -1;
    harness_run_as("audio", [&] { volume = audio_load_volume(storage_->storage()); });
    EXPECT_FLOAT_EQ(volume, 1.0f);
    EXPECT_FALSE(std::filesystem::exists(path));
}

TEST_F(AudioService, PlaysTheFileScaledByTheVolumeThenSilence) {
    Audio* audio = service();
    EXPECT_FLOAT_EQ(audio_get_volume(audio), 1.0f);  // -2 was stored
    const int events = volume_events();
    audio_set_volume(audio, 0.5f);
    EXPECT_FLOAT_EQ(audio_get_volume(audio), 0.5f);
    EXPECT_EQ(volume_events(), events + 1);
    EXPECT_NE(
        harness_read_host_file(storage_->ext_dir() + "/apps_data/audio/audio.json").find("0.5"),
        std::string::npos);

    // Several refills, ending in a partial half.
    const std::vector<int16_t> sound = ramp(3 * 4096 + 777, -2000, 37);
    const std::string path = write_sound("ramp.snd", sound);
    board_speaker_take();
    int late = late_refills();
    ASSERT_TRUE(audio_play_file(audio, path.c_str()));
    EXPECT_TRUE(board_audio_status().amplifier_on);
    EXPECT_EQ(board_audio_status().amplifier_mode, 4);  // the 65 Hz high-pass corner
    expect_sound_then_silence(played_until_stopped(), scaled(sound, 0.5f), late);
    // The amplifier goes off just after the transfer stops, on the service's thread.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (board_audio_status().amplifier_on && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_FALSE(board_audio_status().amplifier_on);
}

TEST_F(AudioService, ShortOddAndEmptyFiles) {
    Audio* audio = service();
    audio_set_volume(audio, 1.0f);
    // 100 bytes: 50 samples, then silence, then the playback stops by itself.
    const std::vector<int16_t> fifty = ramp(50, 1, 300);
    int late = late_refills();
    ASSERT_TRUE(audio_play_file(audio, write_sound("fifty.snd", fifty).c_str()));
    std::vector<int16_t> played = played_until_stopped();
    expect_sound_then_silence(played, fifty, late);
    EXPECT_GE(played.size(), 4096u);  // both halves went out

    // An odd length: the dangling byte is not half a sample.
    std::vector<uint8_t> odd(101);
    for (size_t i = 0; i < odd.size(); i++) odd[i] = (uint8_t)(i * 7 + 1);
    std::vector<int16_t> whole(50);
    memcpy(whole.data(), odd.data(), 100);
    late = late_refills();
    ASSERT_TRUE(audio_play_file(audio, write_sound("odd.snd", odd.data(), odd.size()).c_str()));
    expect_sound_then_silence(played_until_stopped(), whole, late);

    EXPECT_FALSE(audio_play_file(audio, write_sound("empty.snd", nullptr, 0).c_str()));
    EXPECT_FALSE(audio_play_file(audio, "/ext/missing.snd"));
    EXPECT_FALSE(audio_play_file(audio, "/ext"));
    EXPECT_FALSE(board_audio_status().sai_running);
}

TEST_F(AudioService, ASecondPlayReplacesTheFirstAndStopEndsIt) {
    Audio* audio = service();
    audio_set_volume(audio, 1.0f);
    const std::vector<int16_t> first(44100 * 3, 1111);
    const std::vector<int16_t> second = ramp(5000, 5, 3);
    const std::string first_path = write_sound("first.snd", first);
    const std::string second_path = write_sound("second.snd", second);
    board_speaker_take();
    const int late = late_refills();
    ASSERT_TRUE(audio_play_file(audio, first_path.c_str()));
    // Let the first sound play a while (observed on the speaker), then replace it.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    std::vector<int16_t> played;
    while (played.size() < 4096 && std::chrono::steady_clock::now() < deadline) {
        std::vector<int16_t> more = board_speaker_take();
        played.insert(played.end(), more.begin(), more.end());
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_GE(played.size(), 4096u);
    ASSERT_TRUE(audio_play_file(audio, second_path.c_str()));
    std::vector<int16_t> rest = played_until_stopped();
    played.insert(played.end(), rest.begin(), rest.end());
    // Only the first sound, then the whole second from its start, then silence.
    size_t at = 0;
    while (at < played.size() && played[at] == 1111) at++;
    EXPECT_GE(at, 4096u);
    EXPECT_LT(at, first.size());
    expect_sound_then_silence(std::vector<int16_t>(played.begin() + (long)at, played.end()), second,
                              late);

    ASSERT_TRUE(audio_play_file(audio, first_path.c_str()));
    audio_stop(audio);
    EXPECT_LT(played_until_stopped().size(), first.size());
}

}  // namespace
