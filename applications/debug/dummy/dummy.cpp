/*
 * Logs the optional argument string, then parks the thread on a flag until the exit signal
 * arrives, and returns 0. The signal callback gets the thread's own id as its context and turns
 * the exit signal into that flag; it returns false for every other signal.
 */
#include "applications/debug/dummy/dummy.h"

#include "mirt/core/base.h"
#include "mirt/core/check.h"
#include "mirt/core/log.h"
#include "mirt/core/string.h"
#include "mirt/core/thread.h"
#include "toolbox/printable.h"

namespace {

constexpr const char* kTag = "Dummy";
constexpr uint32_t kExitFlag = 1;

bool on_signal(uint32_t signal, void*, void* context) {
    if (signal != MirtThreadSignalExit) return false;
    mirt_thread_flags_set(static_cast<MirtThreadId>(context), kExitFlag);
    return true;
}

}  // namespace

int32_t dummy_app(void* args) {
    MirtThread* self = mirt_thread_get_current();
    mirt_check(self);
    // The thread id travels as the context pointer and is cast back in on_signal.
    mirt_thread_set_signal_callback(self, on_signal, mirt_thread_get_id(self));
    if (args) {
        MirtString* text = mirt_string_alloc();
        printable_append_str(text, static_cast<const char*>(args));
        MIRT_LOG_I(kTag, "Running with arguments: %s", mirt_string_get_cstr(text));
        mirt_string_free(text);
    } else {
        MIRT_LOG_I(kTag, "Running without arguments");
    }
    mirt_thread_flags_wait(kExitFlag, MirtFlagWaitAny, MirtWaitForever);
    mirt_thread_set_signal_callback(self, nullptr, nullptr);
    MIRT_LOG_I(kTag, "Exit");
    return 0;
}
