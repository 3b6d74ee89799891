// The toolkit's only contact with its host: memory, lock, tick, log and files go through this
// table. The defaults use the C library, a recursive mutex, a tick the caller sets, stderr and
// host files; the GUI service maps them onto the core runtime.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>

enum class ui_log_level : uint8_t { Trace, Info, Warn, Error };

enum class ui_fs_whence : uint8_t { Set, Cur, End };

struct ui_hooks {
    void* (*malloc)(size_t size);  // zero-filled, never null on success
    void* (*realloc)(void* p, size_t size);
    void (*free)(void* p);
    void (*lock)();
    void (*unlock)();
    uint32_t (*tick)();  // milliseconds
    void (*log)(ui_log_level level, const char* line);
    // Files: open returns a handle or null; read returns bytes read or -1; seek returns 0 on
    // success.
    void* (*fs_open)(const char* path);
    int32_t (*fs_read)(void* file, void* buf, uint32_t len);
    int32_t (*fs_seek)(void* file, int32_t offset, ui_fs_whence whence);
    int32_t (*fs_tell)(void* file);
    void (*fs_close)(void* file);
    // Writing: open an existing file for reading and writing (handle or null), and write
    // (bytes written or -1). Either may be null: the toolkit then cannot write files.
    void* (*fs_open_rw)(const char* path);
    int32_t (*fs_write)(void* file, const void* buf, uint32_t len);
    // The lock, waiting at most `ms` milliseconds: true when taken. Null when the host has none;
    // the default one belongs to the default lock and is dropped when another lock is installed.
    bool (*lock_timeout)(uint32_t ms);
};

// The default table (C library, recursive mutex, manual tick, stderr, host files).
ui_hooks ui_hooks_default();
// Sets the tick returned by the default tick hook.
void ui_tick_set(uint32_t ms);
void ui_tick_inc(uint32_t ms);

// Library-wide access to the installed hooks.
const ui_hooks& ui_get_hooks();
void* ui_malloc(size_t size);
void* ui_realloc(void* p, size_t size);
void ui_free(void* p);
char* ui_strdup(const char* s);
uint32_t ui_tick();
uint32_t ui_tick_elapsed(uint32_t since);
void ui_lock();
void ui_unlock();
// Takes the lock unless it stays held elsewhere for `ms` milliseconds (false then). A host
// without a timed lock makes this a programming error.
bool ui_lock_timeout(uint32_t ms);
// Files through the hooks. `write` opens an existing file for reading and writing; null when the
// file cannot be opened or the hooks cannot write.
void* ui_fs_open(const char* path, bool write);
int32_t ui_fs_read(void* file, void* buf, uint32_t len);
int32_t ui_fs_write(void* file, const void* buf, uint32_t len);
void ui_fs_close(void* file);
void ui_log(ui_log_level level, const char* fmt, ...) __attribute__((format(printf, 2, 3)));

// A programming error inside the toolkit: logs and aborts.
[[noreturn]] void ui_fatal(const char* what);
#define UI_CHECK(cond)                                    \
    do {                                                  \
        if (!(cond)) ui_fatal("ui check failed: " #cond); \
    } while (0)

namespace ui_internal {
void hooks_install(const ui_hooks& hooks);
}
