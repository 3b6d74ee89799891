// The log: level filter, line format, handler list and transport.
#include "mirt/core/log.h"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "mirt/core/check.h"
#include "mirt/core/kernel.h"
#include "mirt/core/log_i.h"
#include "mirt/core/memmgr.h"
#include "mirt/core/mutex.h"
#include "mirt/core/string.h"

namespace {

// Each row ties a level to its text name, the one-letter marker and the ANSI colour escape that
// open a log line.
struct LevelDescription {
    const char* str;
    MirtLogLevel level;
    const char* letter;
    const char* colour;
};

// Rows follow enum order, so describe() can index the table by level value (Error = 2 gives row 2,
// "E", red). The string lookups scan the rows instead.
const LevelDescription MIRT_LOG_LEVEL_DESCRIPTIONS[] = {
    {"default", MirtLogLevelDefault, " ", "\033[0m"},
    {"none", MirtLogLevelNone, " ", "\033[0m"},
    {"error", MirtLogLevelError, "E", "\033[0;31m"},
    {"warn", MirtLogLevelWarn, "W", "\033[0;33m"},
    {"info", MirtLogLevelInfo, "I", "\033[0;32m"},
    {"debug", MirtLogLevelDebug, "D", "\033[0;34m"},
    {"trace", MirtLogLevelTrace, "T", "\033[0;35m"},
};

struct HandlerNode {
    MirtLogHandler handler;
    HandlerNode* next;
};

// Log state. The handler list is changed and walked with the mutex held; the nodes live in the
// firmware heap.
struct MirtLogParams {
    // Atomic so the level filter and the level getter and setter never need the mutex. Starting at
    // Info makes logging before mirt_log_init filter the same way as after it.
    std::atomic<MirtLogLevel> log_level{MirtLogLevelInfo};
    // Created lazily by log_mutex(). The interrupt path in mirt_log_tx reads it directly and
    // treats null as "no thread has taken it yet".
    std::atomic<MirtMutex*> mutex{nullptr};
    HandlerNode* tx_handlers = nullptr;
};

MirtLogParams g_log;
std::once_flag g_mutex_once;

// Crash mode: only the crashing thread writes, without the mutex.
std::atomic<bool> g_crash_mode{false};
// Marks the one thread whose output still passes once g_crash_mode is set.
thread_local bool t_crash_writer = false;

// call_once makes the first caller on any thread create the mutex, and only once. It is recursive,
// so the nested mirt_log_puts calls inside mirt_log_print_format, and a handler that logs again,
// do not block on their own lock.
MirtMutex* log_mutex() {
    std::call_once(g_mutex_once, [] { g_log.mutex = mirt_mutex_alloc(MirtMutexTypeRecursive); });
    return g_log.mutex;
}

// Loops until every byte is written and retries on EINTR. Any other error, or a zero-byte write,
// ends it silently, so a line may be cut short.
void write_stderr(const uint8_t* data, size_t size) {
    while (size > 0) {
        ssize_t written = write(STDERR_FILENO, data, size);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return;
        data += written;
        size -= static_cast<size_t>(written);
    }
}

// Calls every handler in list order; the next node is read first so that a handler may remove
// itself.
void send_to_handlers(const uint8_t* data, size_t size) {
    HandlerNode* node = g_log.tx_handlers;
    if (!node) {
        write_stderr(data, size);
        return;
    }
    while (node) {
        HandlerNode* next = node->next;
        node->handler.callback(data, size, node->handler.context);
        node = next;
    }
}

// Identity is the pair, so one callback registered with two different contexts counts as two
// handlers.
bool same(const MirtLogHandler& a, const MirtLogHandler& b) {
    return a.callback == b.callback && a.context == b.context;
}

// Update paths wait without limit and crash if acquiring fails. mirt_log_print_format instead
// drops its line.
void lock_for_update(MirtMutex* mutex) {
    MirtStatus status = mirt_mutex_acquire(mutex, MirtWaitForever);
    mirt_check(status == MirtStatusOk);
}

void release(MirtMutex* mutex) {
    MirtStatus status = mirt_mutex_release(mutex);
    mirt_check(status == MirtStatusOk);
}

// The check stops a level above Trace from indexing past the seven rows.
const LevelDescription& describe(MirtLogLevel level) {
    mirt_check(level <= MirtLogLevelTrace);
    return MIRT_LOG_LEVEL_DESCRIPTIONS[level];
}

}  // namespace

void mirt_log_enter_crash_mode() {
    t_crash_writer = true;
    g_crash_mode = true;
}

// The head is cleared under the mutex before the nodes are freed, so a concurrent mirt_log_tx
// never walks a freed node.
void mirt_log_init() {
    MirtMutex* mutex = log_mutex();
    lock_for_update(mutex);
    g_log.log_level = MirtLogLevelInfo;
    HandlerNode* node = g_log.tx_handlers;
    g_log.tx_handlers = nullptr;
    while (node) {
        HandlerNode* next = node->next;
        mirt_free(node);
        node = next;
    }
    release(mutex);
}

void mirt_log_print_format(MirtLogLevel level, const char* tag, const char* format, ...) {
    mirt_check(format);
    // The filter runs before any locking. At level Info (4), Warn (3) is printed and Debug (5)
    // returns here. Default (0) always passes.
    if (level > g_log.log_level) return;
    const LevelDescription& description = describe(level);

    MirtMutex* mutex = log_mutex();
    // Before the scheduler runs, waiting could never end, so the mutex is tried once with no wait.
    MirtWait wait = mirt_kernel_is_running() ? MirtWaitForever : 0;
    if (mirt_mutex_acquire(mutex, wait) != MirtStatusOk) return;

    // The prefix is sent on its own, then the same string object is reused for the message text.
    // The mutex held here keeps the prefix, the message and "\r\n" together even though each piece
    // locks again.
    MirtString* line = mirt_string_alloc_printf(
        "%lu %s[%s][%s] \033[0m", static_cast<unsigned long>(mirt_get_tick()), description.colour,
        description.letter, tag ? tag : "");
    mirt_log_puts(mirt_string_get_cstr(line));

    va_list args;
    va_start(args, format);
    mirt_string_vprintf(line, format, args);
    va_end(args);
    mirt_log_puts(mirt_string_get_cstr(line));
    mirt_log_puts("\r\n");
    mirt_string_free(line);

    release(mutex);
}

void mirt_log_set_level(MirtLogLevel level) {
    mirt_check(level <= MirtLogLevelTrace);
    // Default is never stored, so mirt_log_get_level never returns it. None (1) drops every level
    // from Error (2) up.
    g_log.log_level = level == MirtLogLevelDefault ? MirtLogLevelInfo : level;
}

MirtLogLevel mirt_log_get_level() {
    return g_log.log_level;
}

bool mirt_log_add_handler(MirtLogHandler handler) {
    mirt_check(handler.callback);
    MirtMutex* mutex = log_mutex();
    lock_for_update(mutex);
    // `tail` ends on the last `next` field, so a single pass both finds duplicates and gives the
    // place to append. A duplicate leaves the list unchanged and returns false.
    HandlerNode** tail = &g_log.tx_handlers;
    bool present = false;
    for (; *tail; tail = &(*tail)->next) {
        if (same((*tail)->handler, handler)) present = true;
    }
    if (!present) {
        // Zeroed memory leaves `next` null, which makes the new node the end of the list.
        HandlerNode* node = mirt_new_zeroed<HandlerNode>();
        node->handler = handler;
        *tail = node;
    }
    release(mutex);
    return !present;
}

bool mirt_log_remove_handler(MirtLogHandler handler) {
    MirtMutex* mutex = log_mutex();
    lock_for_update(mutex);
    bool found = false;
    // Walking through link pointers removes the head and inner nodes the same way. Only the first
    // match is removed.
    for (HandlerNode** link = &g_log.tx_handlers; *link; link = &(*link)->next) {
        if (same((*link)->handler, handler)) {
            HandlerNode* node = *link;
            *link = node->next;
            mirt_free(node);
            found = true;
            break;
        }
    }
    release(mutex);
    return found;
}

void mirt_log_tx(const uint8_t* data, size_t size) {
    mirt_check(data || size == 0);
    // In crash mode no lock is taken at all; every thread except the crash writer loses its
    // output.
    if (g_crash_mode) {
        if (t_crash_writer) send_to_handlers(data, size);
        return;
    }
    // Interrupt context cannot wait. It writes only when no thread owns the mutex, including when
    // the mutex was never created.
    if (mirt_kernel_is_irq_or_masked()) {
        // No waiting here: write only when no thread is in the middle of a line.
        MirtMutex* mutex = g_log.mutex;
        if (!mutex || !mirt_mutex_get_owner(mutex)) send_to_handlers(data, size);
        return;
    }
    MirtMutex* mutex = log_mutex();
    lock_for_update(mutex);
    send_to_handlers(data, size);
    release(mutex);
}

void mirt_log_puts(const char* string) {
    mirt_check(string);
    mirt_log_tx(reinterpret_cast<const uint8_t*>(string), strlen(string));
}

void mirt_log_putu32(uint32_t value) {
    // Ten digits cover 4294967295, plus one byte for the terminator.
    char text[11];
    snprintf(text, sizeof(text), "%lu", static_cast<unsigned long>(value));
    mirt_log_puts(text);
}

void mirt_log_puthex32(uint32_t value) {
    // Eight digits cover ffffffff, plus one byte for the terminator.
    char text[9];
    snprintf(text, sizeof(text), "%lx", static_cast<unsigned long>(value));
    mirt_log_puts(text);
}

bool mirt_log_level_to_string(MirtLogLevel level, const char** out) {
    mirt_check(out);
    // A scan rather than describe(), so an unknown level returns false instead of crashing.
    for (const LevelDescription& description : MIRT_LOG_LEVEL_DESCRIPTIONS) {
        if (description.level == level) {
            *out = description.str;
            return true;
        }
    }
    return false;
}

bool mirt_log_level_from_string(const char* text, MirtLogLevel* out) {
    mirt_check(out);
    if (!text) return false;
    for (const LevelDescription& description : MIRT_LOG_LEVEL_DESCRIPTIONS) {
        // Case-sensitive exact match: "Info" is rejected.
        if (strcmp(description.str, text) == 0) {
            *out = description.level;
            return true;
        }
    }
    return false;
}
