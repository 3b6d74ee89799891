// The frame receiver on random frames: validation, dispatch to the channel callbacks, the Meta
// channel's readiness handler and the Cli and Input payload parsers behind it. Nothing may
// crash; frames that break the contract are dropped.
#include <algorithm>
#include <cstring>

#include "input/input_report.h"
#include "intercom_i.h"
#include "mirt/core/log.h"
#include "mirt/core/memmgr.h"

namespace {

// Stands for a channel user: parses what a user would parse.
void on_input(const uint8_t* data, size_t size, void*) {
    uint32_t bits = 0;
    input_report_parse(data, size, &bits);
}

Intercom* receiver() {
    static Intercom* intercom = [] {
        mirt_log_set_level(MirtLogLevelNone);
        Intercom* ic = mirt_new_zeroed<Intercom>();
        for (uint32_t id = 0; id < IntercomChannelIdCount; id++) {
            ic->handles[id].intercom = ic;
            ic->handles[id].flags = mirt_event_flag_alloc();
        }
        intercom_channel_set_rx(&ic->handles[IntercomChannelIdMeta], intercom_meta_rx, ic);
        intercom_channel_set_rx(&ic->handles[IntercomChannelIdInput], on_input, nullptr);
        return ic;
    }();
    return intercom;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    IntercomFrame frame;
    memset(&frame, 0, sizeof(frame));
    // The first byte chooses whether the check value is made right, so that random payloads
    // get past validation as often as broken frames are refused.
    const bool fix_check = data[0] & 1;
    memcpy(&frame, data + 1, std::min(size - 1, sizeof(frame)));
    if (fix_check && frame.data_size <= INTERCOM_FRAME_DATA_SIZE) {
        frame.check = intercom_frame_compute_check(&frame);
    }
    intercom_rx_dispatch(receiver(), &frame);
    return 0;
}
