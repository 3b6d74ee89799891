// The model's assembly: the link engine and one handler per channel, as one chip.
#include "coprocessor/coprocessor.h"

#include <mutex>

#include "board/serial_link.h"
#include "coprocessor/channel_cli.h"
#include "coprocessor/channel_input.h"
#include "coprocessor/channel_status_lights.h"
#include "coprocessor/channel_wifi.h"
#include "coprocessor/coprocessor_wifi.h"
#include "coprocessor/coprocessor_link.h"

namespace {

// Member order matters: link is built first because every handler's constructor takes its address,
// and wifi_data comes after wifi for the same reason.
struct Chip {
    coprocessor::Link link;
    coprocessor::InputChannel input{&link};
    coprocessor::CliChannel cli{&link};
    coprocessor::StatusLightsChannel status_lights;
    coprocessor::WifiRadio wifi{&link};
    coprocessor::WifiData wifi_data{&wifi};

    // The link announces channels in this registration order, ahead of any queued data. The
    // network list is loaded here, before coprocessor_start can start the link thread, so no Wi-Fi
    // frame arrives before it.
    Chip() {
        link.add_channel(&input);
        link.add_channel(&status_lights);
        link.add_channel(&cli);
        link.add_channel(&wifi);
        link.add_channel(&wifi_data);
        wifi.load();
    }
};

Chip& chip() {
    // Never deleted: the detached link thread and the serial callbacks hold the link's address, so
    // it must outlive them. The function-local static is initialised once even under concurrent
    // first calls.
    static Chip* instance = new Chip();  // part of the board: lives until the process ends
    return *instance;
}

}  // namespace

// call_once keeps the callbacks and the link thread from being installed twice; later calls do
// nothing.
void coprocessor_start() {
    static std::once_flag once;
    std::call_once(once, [] { chip().link.start(); });
}

// The link's fields come from one locked copy; the handler fields are read afterwards, one by one,
// so the result is not a single snapshot.
CoprocessorStatus coprocessor_get_status() {
    Chip& c = chip();
    CoprocessorStatus status = c.link.status();
    status.switch_position = c.input.switch_position();
    status.status_lights = c.status_lights.preset();
    status.cli_session = c.cli.session_active();
    return status;
}

std::string coprocessor_state_name(CoprocessorState state) {
    switch (state) {
        case CoprocessorState::Off:
            return "off";
        case CoprocessorState::Bootloader:
            return "bootloader";
        case CoprocessorState::Running:
            return "running";
    }
    return "unknown";
}

CoprocessorLights coprocessor_get_lights() {
    return chip().status_lights.lights();
}

bool coprocessor_button(CoprocessorButton button, bool pressed) {
    return chip().input.button(static_cast<uint8_t>(button), pressed);
}

bool coprocessor_encoder(int16_t delta) {
    return chip().input.encoder(delta);
}

bool coprocessor_switch(uint8_t position) {
    return chip().input.set_switch(position);
}

void coprocessor_set_faults(const CoprocessorFaults& faults) {
    chip().link.set_faults(faults);
}

CoprocessorFaults coprocessor_get_faults() {
    return chip().link.faults();
}

void coprocessor_corrupt_next_frame(bool to_device) {
    serial_link_corrupt_next(to_device ? SerialLinkEnd::Coprocessor : SerialLinkEnd::Processor,
                             coprocessor::kFrameSize);
}

void coprocessor_request_sync() {
    chip().link.request_sync();
}

// Only whole frames are accepted. The bytes go out as given, with no header or CRC added, and
// send_raw does not check the drop_ready fault.
bool coprocessor_send_raw_frame(const uint8_t* frame, size_t size) {
    if (size != coprocessor::kFrameSize) return false;
    coprocessor::Frame copy;
    std::copy(frame, frame + size, copy.begin());
    return chip().link.send_raw(copy);
}

void coprocessor_set_frame_observer(std::function<void(const uint8_t*, size_t)> observer) {
    chip().link.set_frame_observer(std::move(observer));
}

bool coprocessor_wait_in_sync(uint32_t timeout_ms) {
    return chip().link.wait_in_sync(timeout_ms);
}

coprocessor::WifiRadio& coprocessor_wifi() {
    return chip().wifi;
}
