// Small Lottie documents made in the tests, and a frame sink for task callbacks.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "applications/services/storage/tests/storage_fixture.h"
#include "cli/cli.h"
#include "lottie/lottie.h"
#include "mirt/core/record.h"
#include "mirt/core/thread.h"

// One storage service and one lottie service for the whole test binary.
struct LottieTestEnv {
    StorageHarness* storage;
    LottieService* service;
};
inline LottieTestEnv lottie_test_env() {
    static const LottieTestEnv env = [] {
        auto* storage = new StorageHarness();
        mirt_record_create(RECORD_CLI, cli_registry_alloc());  // the service adds its command
        MirtThread* thread = mirt_thread_alloc_service("LottieSrv", 32768, lottie_srv, nullptr);
        mirt_thread_set_appid(thread, "lottie");
        mirt_thread_start(thread);
        return LottieTestEnv{storage, static_cast<LottieService*>(mirt_record_open(RECORD_LOTTIE))};
    }();
    return env;
}

// Writes `content` to /ext/lottie_tests/<name> on the card; returns that device path.
inline std::string lottie_test_put(const std::string& name, const std::string& content) {
    const std::string folder = lottie_test_env().storage->ext_dir() + "/lottie_tests";
    std::filesystem::create_directories(folder);
    harness_write_host_file(folder + "/" + name, content);
    return "/ext/lottie_tests/" + name;
}

// The text of a sample animation of the asset image.
inline std::string lottie_test_sample(const std::string& name) {
    return harness_read_host_file(std::string(LOTTIE_SAMPLES_DIR) + "/" + name);
}

// One white rectangle of w/2 x h/2 sliding from the left edge to the right over the frames.
// `fr` and `op` go in as text so that bad values can be written too.
inline std::string lottie_test_document(int w, int h, const std::string& fr, int op) {
    char text[2048];
    snprintf(text, sizeof text,
             R"({"v":"5.7.4","fr":%s,"ip":0,"op":%d,"w":%d,"h":%d,"ddd":0,"assets":[],)"
             R"("layers":[{"ddd":0,"ind":1,"ty":4,"sr":1,"ao":0,"ip":0,"op":%d,"st":0,"bm":0,)"
             R"("ks":{"o":{"a":0,"k":100},"r":{"a":0,"k":0},"a":{"a":0,"k":[0,0,0]},)"
             R"("s":{"a":0,"k":[100,100,100]},"p":{"a":1,"k":[{"t":0,"s":[0,%d,0],"e":[%d,%d,0],)"
             R"("i":{"x":1,"y":1},"o":{"x":0,"y":0}},{"t":%d,"s":[%d,%d,0]}]}},)"
             R"("shapes":[{"ty":"gr","it":[{"ty":"rc","d":1,"p":{"a":0,"k":[0,0]},)"
             R"("s":{"a":0,"k":[%d,%d]},"r":{"a":0,"k":0}},)"
             R"({"ty":"fl","r":1,"o":{"a":0,"k":100},"c":{"a":0,"k":[1,1,1,1]}},)"
             R"({"ty":"tr","p":{"a":0,"k":[0,0]},"a":{"a":0,"k":[0,0]},"s":{"a":0,"k":[100,100]},)"
             R"("r":{"a":0,"k":0},"o":{"a":0,"k":100}}]}]}]})",
             fr.c_str(), op, w, h, op, h / 2, w, h / 2, op > 1 ? op - 1 : 1, w, h / 2, w / 2,
             h / 2);
    return text;
}

// Collects the frames a task delivers (copies of the first `keep`, a count of all).
class FrameSink {
public:
    explicit FrameSink(size_t keep = 64) : keep_(keep) {}

    static void callback(const uint8_t* frame, void* context) {
        static_cast<FrameSink*>(context)->add(frame);
    }
    void set_size(size_t bytes) {
        std::lock_guard<std::mutex> lock(mutex_);
        size_ = bytes;
    }
    // Waits (bounded) until `count` frames have arrived; true when they did.
    bool wait_for(size_t count, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, limit, [&] { return count_ >= count; });
    }
    size_t count() {
        std::lock_guard<std::mutex> lock(mutex_);
        return count_;
    }
    std::vector<std::vector<uint8_t>> frames() {
        std::lock_guard<std::mutex> lock(mutex_);
        return frames_;
    }

private:
    void add(const uint8_t* frame) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (frames_.size() < keep_) frames_.emplace_back(frame, frame + size_);
        count_++;
        changed_.notify_all();
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::vector<uint8_t>> frames_;
    size_t keep_;
    size_t size_ = 0;
    size_t count_ = 0;
};
