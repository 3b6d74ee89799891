// Start of the storage service: volumes, start-up checks, the POSIX layer, the record, the loop.
#include "applications/services/storage/storage_cli.h"
#include "applications/services/storage/storage_i.h"
#include "applications/services/storage/storage_posix.h"
#include "mirt/core/check.h"
#include "mirt/core/log.h"
#include "mirt/core/memmgr.h"
#include "mirt/core/record.h"
#include "mirt_hal/rtc.h"
#include "mirt_hal/volume.h"

#define TAG "Storage"

namespace {

// Capacity of the service's message queue, in StorageMessage items, waiting for the loop in
// storage_srv.
constexpr uint32_t kQueueLength = 8;
// Bytes reserved up front in both path strings of the service.
constexpr size_t kScratchReserve = 256;
// Larger than this, /bkp carries an old partition table: 513 MiB minus one byte.
constexpr uint64_t kBackupMaxSize = 537919487ull;

}  // namespace

// Every volume starts NotReady with the same RTC timestamp, the one shared volume table and its
// own volume data; files starts null so that storage_service_free's check holds for a service that
// never opened anything.
Storage* storage_service_alloc() {
    Storage* app = mirt_new_zeroed<Storage>();
    app->message_queue = mirt_message_queue_alloc(kQueueLength, sizeof(StorageMessage));
    app->pubsub = mirt_pubsub_alloc();
    app->path_aliased = mirt_string_alloc();
    app->path_storage = mirt_string_alloc();
    mirt_string_reserve(app->path_aliased, kScratchReserve);
    mirt_string_reserve(app->path_storage, kScratchReserve);
    const uint32_t now = mirt_hal_rtc_get_timestamp();
    for (int type = 0; type < ST_MAX; type++) {
        StorageData* storage = &app->storage[type];
        storage->status = StorageStatusNotReady;
        storage->files = nullptr;
        storage->timestamp = now;
        storage->fs_api = storage_volume_api();
        storage->data = storage_volume_alloc((StorageType)type);
        storage->read_only = false;
    }
    return app;
}

// Every volume's files list must be empty, or mirt_check stops here; storage_volume_free also
// unmounts each volume before the queue, pubsub and strings are released.
void storage_service_free(Storage* app) {
    mirt_check(app);
    for (StorageData& storage : app->storage) {
        mirt_check(storage.files == nullptr);
        storage_volume_free(storage.data);
    }
    mirt_message_queue_free(app->message_queue);
    mirt_pubsub_free(app->pubsub);
    mirt_string_free(app->path_aliased);
    mirt_string_free(app->path_storage);
    mirt_free(app);
}

// The order is card, backup mount, backup size check, then external mount. Any backup failure
// returns early, so the external volume keeps its NotReady status from storage_service_alloc and
// is never mounted.
void storage_service_start_volumes(Storage* app) {
    if (!mirt_hal_volume_card_init()) {
        MIRT_LOG_E(TAG, "Storage bsp init failed: %d", 1);
        return;
    }
    StorageData* bkp = &app->storage[ST_BKP];
    StorageData* ext = &app->storage[ST_EXT];
    if (bkp->fs_api->mount(bkp) != FSE_OK) {
        bkp->status = StorageStatusNoFS;
        MIRT_LOG_E(TAG, "Backup mount failed: %s", storage_data_status_text(bkp->status));
        return;
    }
    bkp->status = StorageStatusOK;
    uint64_t total = 0;
    // Only the total size is asked for; the free-space pointer is null.
    if (bkp->fs_api->common_fs_info(bkp, bkp->fs_api->prefix(bkp), &total, nullptr) != FSE_OK) {
        bkp->status = StorageStatusErrorInternal;
        MIRT_LOG_E(TAG, "Backup check failed: %s", storage_data_status_text(bkp->status));
        bkp->fs_api->unmount(bkp);
        bkp->status = StorageStatusNotReady;
        return;
    }
    // For example, a 1 GiB backup (1073741824 bytes) exceeds 537919487, is unmounted and is logged
    // as 1024MiB through the shift by 20.
    if (total > kBackupMaxSize) {
        MIRT_LOG_E(TAG, "Backup partition is too big, probably old partition table, size: %lluMiB",
                   (unsigned long long)(total >> 20));
        bkp->fs_api->unmount(bkp);
        bkp->status = StorageStatusNotReady;
        return;
    }
    // The backup turns read-only only after it has mounted and passed both checks.
    bkp->read_only = true;
    if (ext->fs_api->mount(ext) == FSE_OK) {
        ext->status = StorageStatusOK;
    } else {
        ext->status = StorageStatusNoFS;
        MIRT_LOG_E(TAG, "External mount failed: %s", storage_data_status_text(ext->status));
    }
}

// Volumes are mounted before the POSIX layer and the record exist, so users of the record find
// them in their final state. The loop never ends, so the return is not reached.
int32_t storage_srv(void*) {
    Storage* app = storage_service_alloc();
    storage_service_start_volumes(app);
    storage_posix_init(app);
    mirt_record_create(RECORD_STORAGE, app);
    storage_cli_register();
    StorageMessage message;
    for (;;) {
        if (mirt_message_queue_get(app->message_queue, &message, MirtWaitForever) == MirtStatusOk) {
            storage_service_process_message(app, &message);
        }
    }
    return 0;
}
