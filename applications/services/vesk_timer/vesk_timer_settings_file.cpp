// The settings file on the storage service: read whole and parsed, or written afresh.
#include <cstring>

#include "applications/services/storage/storage.h"
#include "mirt/core/check.h"
#include "mirt/core/memmgr.h"
#include "mirt/core/record.h"
#include "vesk_timer_settings.h"

namespace {

constexpr const char* kPath = "/data/settings.json";
// A settings file is small; anything larger is not one of ours and fails the load.
constexpr uint64_t kMaxFileSize = 16 * 1024;

}  // namespace

// Reads the whole file into a buffer one byte larger than its size so the text can be
// zero-terminated. An empty file, a file over 16 KiB, a short read or a parse failure all return
// false. The settings are written only by a successful parse.
bool vesk_timer_settings_load(VeskTimerSettings* settings) {
    mirt_check(settings);
    auto* storage = static_cast<Storage*>(mirt_record_open(RECORD_STORAGE));
    File* file = storage_file_alloc(storage);
    bool ok = false;
    if (storage_file_open(file, kPath, FSAM_READ, FSOM_OPEN_EXISTING)) {
        const uint64_t size = storage_file_size(file);
        if (size > 0 && size <= kMaxFileSize) {
            char* text = static_cast<char*>(mirt_malloc((size_t)size + 1));
            if (storage_file_read(file, text, (size_t)size) == size) {
                text[size] = '\0';
                ok = vesk_timer_settings_parse(text, (size_t)size, &settings->timer_config);
            }
            mirt_free(text);
        }
        storage_file_close(file);
    }
    storage_file_free(file);
    mirt_record_close(RECORD_STORAGE);
    return ok;
}

bool vesk_timer_settings_save(const VeskTimerSettings* settings) {
    mirt_check(settings);
    char* text = vesk_timer_settings_print(&settings->timer_config);
    const size_t length = strlen(text);
    auto* storage = static_cast<Storage*>(mirt_record_open(RECORD_STORAGE));
    File* file = storage_file_alloc(storage);
    bool ok = false;
    // FSOM_CREATE_ALWAYS replaces any earlier file, so the whole text is written afresh.
    if (storage_file_open(file, kPath, FSAM_WRITE, FSOM_CREATE_ALWAYS)) {
        ok = storage_file_write(file, text, length) == length;
        // Close comes first in the expression so it runs even when the write fell short; a failed
        // close also fails the save.
        ok = storage_file_close(file) && ok;
    }
    storage_file_free(file);
    mirt_record_close(RECORD_STORAGE);
    mirt_free(text);
    return ok;
}
