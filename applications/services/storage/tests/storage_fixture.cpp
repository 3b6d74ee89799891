/*
 * Runs the storage service in-process on host folders. The constructor takes or creates a root,
 * makes its ext and bkp folders and starts the service. start points the board volumes at those
 * folders, then allocates and mounts the volumes, initialises the POSIX layer, publishes the
 * record and runs the message loop on its own thread. stop undoes these steps in reverse, and
 * restart is stop followed by start on the same folders. Free helpers read and write host files
 * and run a body on a thread carrying a given application id.
 */
#include "applications/services/storage/tests/storage_fixture.h"

#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include "applications/services/storage/storage_posix.h"
#include "applications/services/storage/storage_posix_i.h"
#include "board/host_volume.h"
#include "mirt/core/check.h"
#include "mirt/core/record.h"
#include "mirt/core/thread.h"

namespace {

// The registry and the scrubber of finished threads (the Init thread's tail on the device), once
// per process.
void start_runtime() {
    static std::once_flag once;
    // Every harness in one process shares a single registry, so initialisation runs once; the
    // scrubber thread is detached and never joined.
    std::call_once(once, [] {
        mirt_thread_init();
        mirt_record_init();
        std::thread(mirt_thread_scrub).detach();
    });
}

}  // namespace

StorageHarness::StorageHarness(const StorageHarnessOptions& options) : options_(options) {
    start_runtime();
    if (options_.root.empty()) {
        char pattern[] = "/tmp/dravik-storage-XXXXXX";
        // mkdtemp replaces the XXXXXX with a unique name; if it fails, mirt_check stops the test.
        mirt_check(mkdtemp(pattern));
        root_ = pattern;
        owns_root_ = true;
    } else {
        root_ = options_.root;
    }
    std::filesystem::create_directories(ext_dir());
    std::filesystem::create_directories(bkp_dir());
    start();
}

StorageHarness::~StorageHarness() {
    stop();
    if (owns_root_) std::filesystem::remove_all(root_);
}

void StorageHarness::restart() {
    stop();
    start();
}

int32_t StorageHarness::loop(void* context) {
    StorageHarness* self = static_cast<StorageHarness*>(context);
    StorageMessage message;
    // The 5-tick wait makes the loop recheck running_ regularly, so that stop's join returns soon
    // after the flag drops.
    while (self->running_.load()) {
        if (mirt_message_queue_get(self->storage_->message_queue, &message, 5) == MirtStatusOk) {
            storage_service_process_message(self->storage_, &message);
        }
    }
    return 0;
}

void StorageHarness::start() {
    const std::string ext = ext_dir();
    const std::string bkp = bkp_dir();
    HostVolumeConfig ext_config = {ext.c_str(), options_.ext_size_limit, options_.factory_seed};
    // The backup is never seeded; its default limit of 256 MiB is below kBackupMaxSize, so it
    // passes the start-up size check.
    HostVolumeConfig bkp_config = {bkp.c_str(), options_.bkp_size_limit, false};
    board_volume_configure(ST_EXT, &ext_config);
    board_volume_configure(ST_BKP, &bkp_config);
    storage_ = storage_service_alloc();
    storage_service_start_volumes(storage_);
    storage_posix_init(storage_);
    mirt_record_create(RECORD_STORAGE, storage_);
    // The flag is set before the thread starts, or loop could return at once.
    running_ = true;
    thread_ = mirt_thread_alloc_ex("StorageSrv", 8192, loop, this);
    mirt_thread_set_appid(thread_, "storage");
    mirt_thread_start(thread_);
}

void StorageHarness::stop() {
    if (!storage_) return;
    // The POSIX layer is torn down while the service thread still runs, then the thread is
    // stopped. Only after that are the record destroyed (checked) and the service freed. A second
    // stop returns early because storage_ is null.
    storage_posix_deinit();
    running_ = false;
    mirt_thread_join(thread_);
    mirt_thread_free(thread_);
    thread_ = nullptr;
    mirt_check(mirt_record_destroy(RECORD_STORAGE));
    storage_service_free(storage_);
    storage_ = nullptr;
    board_volume_reset_configuration();
}

std::string harness_read_host_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream buffer;
    buffer << in.rdbuf();
    return buffer.str();
}

void harness_write_host_file(const std::string& path, const std::string& content) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
}

namespace {

int32_t run_body(void* context) {
    (*static_cast<const std::function<void()>*>(context))();
    return 0;
}

}  // namespace

void harness_run_as(const char* appid, const std::function<void()>& body) {
    MirtThread* thread = mirt_thread_alloc_ex("TestCaller", 4096, run_body,
                                              const_cast<std::function<void()>*>(&body));
    mirt_thread_set_appid(thread, appid);
    mirt_thread_start(thread);
    mirt_thread_join(thread);
    mirt_thread_free(thread);
}
