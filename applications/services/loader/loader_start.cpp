// The loader's start: the start-up hooks, each in a short-lived thread, then the autorun
// application.
#include "applications/services/loader/loader_i.h"
#include "firmware_applications/applications.h"
#include "mirt/core/check.h"
#include "mirt/core/log.h"
#include "mirt/core/thread.h"

namespace {

constexpr size_t kHookStack = 2048;

// The context points into the hooks array, so the array must outlive every hook thread.
int32_t hook_thread(void* context) {
    const TarvoInternalOnStartHook* hook = static_cast<const TarvoInternalOnStartHook*>(context);
    (*hook)();
    return 0;
}

// Each hook thread frees itself once stopped; nothing joins it.
void on_hook_state(MirtThread* thread, MirtThreadState state, void*) {
    if (state == MirtThreadStateStopped) mirt_thread_free(thread);
}

}  // namespace

void loader_run_start_hooks(const TarvoInternalOnStartHook* hooks, size_t count) {
    mirt_check(hooks || count == 0);
    MIRT_LOG_I(LOADER_TAG, "Executing %d system start hooks", (int)count);
    // Hooks are started in order but never awaited, so they may run alongside each other and the
    // autorun application.
    for (size_t i = 0; i < count; i++) {
        MirtThread* thread = mirt_thread_alloc_ex("Hook thread", kHookStack, hook_thread,
                                                  const_cast<TarvoInternalOnStartHook*>(&hooks[i]));
        mirt_thread_set_state_callback(thread, on_hook_state);
        mirt_thread_start(thread);
    }
}

void loader_run_autorun(Loader* loader, const char* name) {
    mirt_check(name);
    // An empty name means no autorun. The start's status is dropped and, with no message string, a
    // refusal is only logged.
    if (name[0] == '\0') return;
    MIRT_LOG_I(LOADER_TAG, "Starting autorun app: %s", name);
    loader_start_internal(loader, name, nullptr, nullptr);
}
