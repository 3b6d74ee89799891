// A storage service of its own for tests and benchmarks: two fresh volume folders under a
// temporary root, the service thread, the POSIX layer and the "storage" record.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

#include "applications/services/storage/storage_i.h"

struct StorageHarnessOptions {
    std::string root;  // empty: a new temporary folder, removed at the end
    uint64_t ext_size_limit = 0;
    uint64_t bkp_size_limit = 256ull << 20;
    bool factory_seed = false;
};

class StorageHarness {
public:
    explicit StorageHarness(const StorageHarnessOptions& options = StorageHarnessOptions());
    ~StorageHarness();
    StorageHarness(const StorageHarness&) = delete;
    StorageHarness& operator=(const StorageHarness&) = delete;

    Storage* storage() const { return storage_; }
    const std::string& root() const { return root_; }
    std::string ext_dir() const { return root_ + "/ext"; }
    std::string bkp_dir() const { return root_ + "/bkp"; }
    // Stops the service and starts a new one on the same folders (a reboot).
    void restart();

private:
    void start();
    void stop();
    static int32_t loop(void* context);

    StorageHarnessOptions options_;
    std::string root_;
    bool owns_root_ = false;
    Storage* storage_ = nullptr;
    struct MirtThread* thread_ = nullptr;
    std::atomic<bool> running_{false};
};

// Runs `body` on a new MirtThread with the given application id and waits for it.
void harness_run_as(const char* appid, const std::function<void()>& body);

// Host helpers for checking what the volumes hold.
std::string harness_read_host_file(const std::string& path);
void harness_write_host_file(const std::string& path, const std::string& content);

// Readable test output for the error enumeration.
#include <ostream>
inline void PrintTo(FS_Error error, std::ostream* os) {
    *os << (int)error << " (" << filesystem_api_error_get_desc(error) << ")";
}
