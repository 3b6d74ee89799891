// Bringing the Vesk app to the front and making it leave, from the service thread. The app may
// itself be waiting for this thread (a button request), so every wait here is bounded: the
// service then goes on and answers the app.
#include "applications/services/loader/loader.h"
#include "main/vesk/vesk_app_api.h"
#include "mirt/core/kernel.h"
#include "mirt/core/log.h"
#include "mirt/core/record.h"
#include "vesk_timer_i.h"

namespace {

constexpr uint32_t kAppWaitMs = 1000;  // for the app's record and for each answer
constexpr uint32_t kPollMs = 5;

// Brings the app up with the loader. The desktop's replace call takes this place once the
// desktop is part of the firmware (the one call below).
bool open_app() {
    if (!mirt_record_exists(RECORD_LOADER)) {
        MIRT_LOG_W(VESK_TIMER_TAG, "No loader: the Vesk app is not brought up");
        return false;
    }
    Loader* loader = static_cast<Loader*>(mirt_record_open(RECORD_LOADER));
    LoaderStatus status = loader_start(loader, "vesk", "timer", nullptr);
    if (status == LoaderStatusErrorAppStarted && loader_stop(loader) == LoaderStatusOk) {
        // The running application takes the exit signal and ends by itself.
        for (uint32_t waited = 0; waited < kAppWaitMs && status != LoaderStatusOk;
             waited += kPollMs) {
            mirt_delay_ms(kPollMs);
            status = loader_start(loader, "vesk", "timer", nullptr);
        }
    }
    mirt_record_close(RECORD_LOADER);
    if (status != LoaderStatusOk) {
        MIRT_LOG_W(VESK_TIMER_TAG, "Vesk app not started: %s", loader_status_text(status));
    }
    return status == LoaderStatusOk;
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
