// Bringing the Vesk app to the front and making it leave, from the service thread. The app may
// itself be waiting for this thread (a button request), so every wait here is bounded: the
// service then goes on and answers the app.
#include "applications/services/desktop/desktop.h"
#include "main/vesk/vesk_app_api.h"
#include "mirt/core/kernel.h"
#include "mirt/core/log.h"
#include "mirt/core/record.h"
#include "vesk_timer_i.h"

namespace {

constexpr uint32_t kAppWaitMs = 1000;  // for the app's record and for each answer
constexpr uint32_t kPollMs = 5;

// Asks the desktop to bring the app up (with its transition). Its start queue may be full for a
// moment: retried, bounded like every wait here.
bool open_app() {
    if (!mirt_record_exists(RECORD_DESKTOP)) {
        MIRT_LOG_W(VESK_TIMER_TAG, "No desktop: the Vesk app is not brought up");
        return false;
    }
    Desktop* desktop = static_cast<Desktop*>(mirt_record_open(RECORD_DESKTOP));
    bool queued = desktop_replace_current_app(desktop, "vesk", "timer");
    for (uint32_t waited = 0; !queued && waited < kAppWaitMs; waited += kPollMs) {
        mirt_delay_ms(kPollMs);
        queued = desktop_replace_current_app(desktop, "vesk", "timer");
    }
    mirt_record_close(RECORD_DESKTOP);
    if (!queued) MIRT_LOG_W(VESK_TIMER_TAG, "Vesk app not started: the desktop is busy");
    return queued;
}

bool wait_for_app_record() {
    for (uint32_t waited = 0; waited < kAppWaitMs; waited += kPollMs) {
        if (mirt_record_exists(RECORD_VESK_APP)) return true;
        mirt_delay_ms(kPollMs);
    }
    return mirt_record_exists(RECORD_VESK_APP);
}

}  // namespace

void vesk_timer_start_app() {
    if (!mirt_record_exists(RECORD_VESK_APP) && !open_app()) return;
    if (!wait_for_app_record()) {
        MIRT_LOG_W(VESK_TIMER_TAG, "Vesk app did not come up in time");
        return;
    }
    auto* api = static_cast<VeskAppApi*>(mirt_record_open(RECORD_VESK_APP));
    if (!vesk_show_timer(api, kAppWaitMs)) MIRT_LOG_W(VESK_TIMER_TAG, "Vesk app busy: no answer");
    mirt_record_close(RECORD_VESK_APP);
}

void vesk_timer_exit_app() {
    if (!mirt_record_exists(RECORD_VESK_APP)) return;
    auto* api = static_cast<VeskAppApi*>(mirt_record_open(RECORD_VESK_APP));
    if (!vesk_request_exit(api, kAppWaitMs)) MIRT_LOG_W(VESK_TIMER_TAG, "Vesk app busy: no answer");
    mirt_record_close(RECORD_VESK_APP);
}
