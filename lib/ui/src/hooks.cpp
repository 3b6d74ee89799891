/*
 * Keeps the process-wide hook table that routes allocation, locking, ticks, logging and file
 * access. The defaults use the C library and a recursive timed mutex. Every ui_* wrapper reads
 * g_hooks at call time, so hooks_install affects later calls. Running out of memory is fatal
 * rather than returned. The default tick only moves when ui_tick_set or ui_tick_inc is called.
 */
#include "ui/hooks.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace {

std::recursive_timed_mutex g_default_mutex;
// This is the default time source: a counter that the host advances itself.
uint32_t g_manual_tick = 0;

// The memory is zero-filled, and a zero size still gets one byte, so a non-null result is never
// taken for out of memory.
void* default_malloc(size_t size) {
    return calloc(1, size ? size : 1);
}
void* default_realloc(void* p, size_t size) {
    return realloc(p, size ? size : 1);
}
void default_free(void* p) {
    free(p);
}
void default_lock() {
    g_default_mutex.lock();
}
void default_unlock() {
    g_default_mutex.unlock();
}
bool default_lock_timeout(uint32_t ms) {
    // Against the system clock: that wait is the one thread checkers see as a lock.
    return g_default_mutex.try_lock_until(std::chrono::system_clock::now() +
                                          std::chrono::milliseconds(ms));
}
uint32_t default_tick() {
    return g_manual_tick;
}
void default_log(ui_log_level level, const char* line) {
    static const char kLevels[] = {'T', 'I', 'W', 'E'};
    // The level is masked to two bits, so any value indexes inside kLevels.
    fprintf(stderr, "[ui %c] %s\n", kLevels[int(level) & 3], line);
}
void* default_open(const char* path) {
    return fopen(path, "rb");
}
int32_t default_read(void* f, void* buf, uint32_t len) {
    size_t n = fread(buf, 1, len, static_cast<FILE*>(f));
    // A short count at end of file is returned as is; only a stream error gives -1.
    return ferror(static_cast<FILE*>(f)) ? -1 : int32_t(n);
}
int32_t default_seek(void* f, int32_t off, ui_fs_whence whence) {
    int w = whence == ui_fs_whence::Set   ? SEEK_SET
            : whence == ui_fs_whence::Cur ? SEEK_CUR
                                          : SEEK_END;
    return fseek(static_cast<FILE*>(f), off, w) == 0 ? 0 : -1;
}
int32_t default_tell(void* f) {
    return int32_t(ftell(static_cast<FILE*>(f)));
}
void default_close(void* f) {
    fclose(static_cast<FILE*>(f));
}
void* default_open_rw(const char* path) {
    return fopen(path, "r+b");
}
int32_t default_write(void* f, const void* buf, uint32_t len) {
    size_t n = fwrite(buf, 1, len, static_cast<FILE*>(f));
    return ferror(static_cast<FILE*>(f)) ? -1 : int32_t(n);
}

ui_hooks g_hooks = ui_hooks_default();

}  // namespace

ui_hooks ui_hooks_default() {
    return ui_hooks{default_malloc,  default_realloc, default_free,        default_lock,
                    default_unlock,  default_tick,    default_log,         default_open,
                    default_read,    default_seek,    default_tell,        default_close,
                    default_open_rw, default_write,   default_lock_timeout};
}

void ui_tick_set(uint32_t ms) {
    g_manual_tick = ms;
}
void ui_tick_inc(uint32_t ms) {
    g_manual_tick += ms;
}

const ui_hooks& ui_get_hooks() {
    return g_hooks;
}

void* ui_malloc(size_t size) {
    void* p = g_hooks.malloc(size);
    if (!p) ui_fatal("ui: out of memory");
    return p;
}
void* ui_realloc(void* p, size_t size) {
    void* q = g_hooks.realloc(p, size);
    if (!q) ui_fatal("ui: out of memory");
    return q;
}
void ui_free(void* p) {
    if (p) g_hooks.free(p);
}
char* ui_strdup(const char* s) {
    size_t n = strlen(s) + 1;
    char* d = static_cast<char*>(ui_malloc(n));
    memcpy(d, s, n);
    return d;
}
uint32_t ui_tick() {
    return g_hooks.tick();
}
uint32_t ui_tick_elapsed(uint32_t since) {
    // Unsigned subtraction survives wrap-around: since 0xFFFFFFF0 and a tick of 0x10 give 0x20,
    // that is 32 ms.
    return g_hooks.tick() - since;
}
void* ui_fs_open(const char* path, bool write) {
    const ui_hooks& h = ui_get_hooks();
    // Write access needs both the read-write open hook and the write hook, so no handle is opened
    // that could not be written.
    if (write) return h.fs_open_rw && h.fs_write ? h.fs_open_rw(path) : nullptr;
    return h.fs_open ? h.fs_open(path) : nullptr;
}

int32_t ui_fs_read(void* file, void* buf, uint32_t len) {
    return ui_get_hooks().fs_read(file, buf, len);
}

int32_t ui_fs_write(void* file, const void* buf, uint32_t len) {
    const ui_hooks& h = ui_get_hooks();
    return h.fs_write ? h.fs_write(file, buf, len) : -1;
}

void ui_fs_close(void* file) {
    ui_get_hooks().fs_close(file);
}

void ui_lock() {
    g_hooks.lock();
}
void ui_unlock() {
    g_hooks.unlock();
}
bool ui_lock_timeout(uint32_t ms) {
    UI_CHECK(g_hooks.lock_timeout != nullptr);
    return g_hooks.lock_timeout(ms);
}

void ui_log(ui_log_level level, const char* fmt, ...) {
    char line[256];
    va_list ap;
    va_start(ap, fmt);
    // Messages longer than 255 characters are cut short; vsnprintf always terminates the buffer.
    vsnprintf(line, sizeof line, fmt, ap);
    va_end(ap);
    g_hooks.log(level, line);
}

void ui_fatal(const char* what) {
    g_hooks.log(ui_log_level::Error, what);
    // The message goes through the installed log hook before the abort, so a host logger receives
    // it.
    abort();
}

namespace ui_internal {
void hooks_install(const ui_hooks& hooks) {
    g_hooks = hooks;
    // A host lock with the default timed lock would mean two different locks.
    if (g_hooks.lock != default_lock && g_hooks.lock_timeout == default_lock_timeout) {
        // Dropping the timed hook makes ui_lock_timeout fail its check, instead of taking a mutex
        // that ui_lock does not use.
        g_hooks.lock_timeout = nullptr;
    }
}
}  // namespace ui_internal
