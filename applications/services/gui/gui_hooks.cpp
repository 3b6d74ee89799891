// The toolkit's host: the firmware heap, one recursive core mutex as the toolkit lock, the
// kernel tick, the core log (tag "Gui") and files through the storage service ("C:" paths).
#include <cstring>

#include "gui_i.h"
#include "mirt/core/check.h"
#include "mirt/core/kernel.h"
#include "mirt/core/log.h"
#include "mirt/core/memmgr.h"
#include "mirt/core/mutex.h"
#include "mirt/core/record.h"
#include "storage/storage.h"
#include "ui/ui.h"

namespace {

// The lock behind hook_lock, hook_unlock and hook_lock_timeout; because it is recursive, the
// thread that holds it can acquire it again without deadlock.
MirtMutex* g_lock;
// Opened once by gui_hooks_install and kept; every file hook allocates its File handles from it.
Storage* g_storage;

void* hook_malloc(size_t size) {
    return mirt_malloc(size);
}

void* hook_realloc(void* p, size_t size) {
    return mirt_realloc(p, size);
}

void hook_free(void* p) {
    mirt_free(p);
}

void hook_lock() {
    // The status goes to mirt_check, so this hook has no failure result to give back to the
    // toolkit.
    mirt_check(mirt_mutex_acquire(g_lock, MirtWaitForever) == MirtStatusOk);
}

bool hook_lock_timeout(uint32_t ms) {
    // Unlike hook_lock, a timeout or any other failure is returned to the toolkit as false.
    return mirt_mutex_acquire(g_lock, ms) == MirtStatusOk;
}

void hook_unlock() {
    mirt_check(mirt_mutex_release(g_lock) == MirtStatusOk);
}

uint32_t hook_tick() {
    return mirt_get_tick();
}

void hook_log(ui_log_level level, const char* line) {
    // The toolkit's lines end with a newline; the core log adds its own.
    char text[256];
    // Longer lines are cut to 255 characters; strncpy does not terminate a cut copy, which is why
    // the terminator is set on the next line.
    strncpy(text, line, sizeof text - 1);
    text[sizeof text - 1] = '\0';
    const size_t n = strlen(text);
    // Only one trailing newline is removed; an empty line stays empty and is still logged.
    if (n > 0 && text[n - 1] == '\n') text[n - 1] = '\0';
    switch (level) {
        case ui_log_level::Info:
            MIRT_LOG_I(GUI_TAG, "%s", text);
            break;
        case ui_log_level::Warn:
            MIRT_LOG_W(GUI_TAG, "%s", text);
            break;
        case ui_log_level::Error:
            MIRT_LOG_E(GUI_TAG, "%s", text);
            break;
        // Every level other than Info, Warn and Error goes to the debug log.
        default:
            MIRT_LOG_D(GUI_TAG, "%s", text);
            break;
    }
}

// "C:/ext/x.bin" and "/ext/x.bin" name the same file.
const char* storage_path(const char* path) {
    // Only an exact uppercase "C:" prefix is removed; every other path is passed on unchanged.
    return (path[0] == 'C' && path[1] == ':') ? path + 2 : path;
}

void* hook_fs_open(const char* path) {
    File* file = storage_file_alloc(g_storage);
    // Only existing files are opened; on failure the handle is freed here, so the toolkit gets
    // null and owns nothing.
    if (!storage_file_open(file, storage_path(path), FSAM_READ, FSOM_OPEN_EXISTING)) {
        storage_file_free(file);
        return nullptr;
    }
    return file;
}

// Any mode but reading opens an existing file for reading and writing.
void* hook_fs_open_rw(const char* path) {
    File* file = storage_file_alloc(g_storage);
    // Same as hook_fs_open, but with read and write access; a missing file is never created.
    if (!storage_file_open(file, storage_path(path), FSAM_READ_WRITE, FSOM_OPEN_EXISTING)) {
        storage_file_free(file);
        return nullptr;
    }
    return file;
}

int32_t hook_fs_write(void* file, const void* buf, uint32_t len) {
    // The byte count from the storage call is cast to int32_t for the toolkit.
    return (int32_t)storage_file_write(static_cast<File*>(file), buf, len);
}

int32_t hook_fs_read(void* file, void* buf, uint32_t len) {
    return (int32_t)storage_file_read(static_cast<File*>(file), buf, len);
}

int32_t hook_fs_seek(void* handle, int32_t offset, ui_fs_whence whence) {
    auto* file = static_cast<File*>(handle);
    // The target is computed in 64 bits, so a Cur offset that reaches before the file's start
    // gives a negative target and -1, instead of wrapping to a large uint32 position.
    int64_t target = offset;
    if (whence == ui_fs_whence::Cur) target += (int64_t)storage_file_tell(file);
    if (whence == ui_fs_whence::End) {
        const int64_t size = (int64_t)storage_file_size(file);
        target = offset >= size ? 0 : size - offset;
    }
    if (target < 0) return -1;
    // The seek is absolute from the file's start; the hook returns 0 on success and -1 on failure.
    return storage_file_seek(file, (uint32_t)target, true) ? 0 : -1;
}

int32_t hook_fs_tell(void* file) {
    return (int32_t)storage_file_tell(static_cast<File*>(file));
}

void hook_fs_close(void* file) {
    // Releases the handle from hook_fs_open or hook_fs_open_rw; the toolkit must not use it
    // afterwards.
    storage_file_free(static_cast<File*>(file));
}

}  // namespace

void gui_hooks_install() {
    // The lock and the storage record are set up before the table goes to ui_init, so each hook
    // has what it needs from the moment the toolkit can call it.
    g_lock = mirt_mutex_alloc(MirtMutexTypeRecursive);
    g_storage = static_cast<Storage*>(mirt_record_open(RECORD_STORAGE));
    // Zero-initialised, so any hook field not set below stays null.
    ui_hooks hooks = {};
    hooks.malloc = hook_malloc;
    hooks.realloc = hook_realloc;
    hooks.free = hook_free;
    hooks.lock = hook_lock;
    hooks.unlock = hook_unlock;
    hooks.lock_timeout = hook_lock_timeout;
    hooks.tick = hook_tick;
    hooks.log = hook_log;
    hooks.fs_open = hook_fs_open;
    hooks.fs_read = hook_fs_read;
    hooks.fs_seek = hook_fs_seek;
    hooks.fs_tell = hook_fs_tell;
    hooks.fs_close = hook_fs_close;
    hooks.fs_open_rw = hook_fs_open_rw;
    hooks.fs_write = hook_fs_write;
    ui_init(&hooks);
}
