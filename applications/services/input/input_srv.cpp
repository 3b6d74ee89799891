// The input thread: press timers, event publication and the switch state. The link's receive
// callback only raises loop events; everything is published from this thread.
#include "input_cli.h"
#include "input_i.h"
#include "input_report.h"
#include "intercom/intercom.h"
#include "mirt/core/check.h"
#include "mirt/core/log.h"
#include "mirt/core/memmgr.h"
#include "mirt/core/record.h"
#include "mirt/core/thread.h"

namespace {

// Indexed by enum value, so the order must match InputKey.
const char* const input_key_names[InputKeyMAX] = {
    "InputKeyUp",     "InputKeyDown", "InputKeyRight", "InputKeyLeft",
    "InputKeyOk",     "InputKeyBack", "InputKeyStart", "InputKeyVesk",
    "InputKeyCustom", "InputKeyOff",  "InputKeyApps",  "InputKeySettings",
};

const char* const input_type_names[InputTypeMAX] = {
    "InputTypePress", "InputTypeRelease", "InputTypeShort", "InputTypeLong", "InputTypeRepeat",
};

// Has one extra entry so that MAX, meaning no report yet, has a name.
const char* const input_switch_names[InputSwitchPositionMAX + 1] = {
    "InputSwitchPositionVesk", "InputSwitchPositionStatus",   "InputSwitchPositionOff",
    "InputSwitchPositionApps", "InputSwitchPositionSettings", "InputSwitchPositionMAX",
};

void publish(Input* input, InputKey key, InputType type, uint32_t sequence) {
    InputEvent event = {key, type, 0, sequence};
    mirt_pubsub_publish(input->event_pubsub, &event);
}

// Fires every 150 ms while the key is held. The count reaches 2 at 300 ms and publishes Long, then
// every tick after that publishes Repeat at 450 ms, 600 ms and so on.
void on_press_timer(void* context) {
    auto* pin = static_cast<InputPinState*>(context);
    pin->press_counter++;
    if (pin->press_counter == INPUT_LONG_PERIODS) {
        publish(pin->input, pin->key, InputTypeLong, pin->sequence);
    } else if (pin->press_counter > INPUT_LONG_PERIODS) {
        // Held at 2 so the counter never wraps and on_release can still see that Long already
        // fired.
        pin->press_counter = INPUT_LONG_PERIODS;
        publish(pin->input, pin->key, InputTypeRepeat, pin->sequence);
    }
}

void on_press(Input* input, InputPinState* pin) {
    // A single counter serves all keys, so each press gets a new number that its Long, Repeat,
    // Short and Release events share.
    input->sequence++;
    pin->sequence = input->sequence;
    mirt_event_loop_timer_start(pin->press_timer, INPUT_PRESS_PERIOD_MS);
    // Keys from Vesk upward stand for switch positions: Apps gives 10 - 7 = 3,
    // InputSwitchPositionApps. The state is set before Press is published.
    if (pin->key >= InputKeyVesk) {
        const uint8_t position = (uint8_t)(pin->key - InputKeyVesk);
        mirt_state_set(input->switch_pos, &position);
    }
    publish(input, pin->key, InputTypePress, pin->sequence);
}

void on_release(Input* input, InputPinState* pin) {
    mirt_event_loop_timer_stop(pin->press_timer);
    // Short is published only when the key is released before Long fired, that is, within two
    // periods.
    if (pin->press_counter < INPUT_LONG_PERIODS)
        publish(input, pin->key, InputTypeShort, pin->sequence);
    // Reset so the next press starts counting from zero.
    pin->press_counter = 0;
    publish(input, pin->key, InputTypeRelease, pin->sequence);
}

void on_key_bits(uint32_t events, void* context) {
    auto* input = static_cast<Input*>(context);
    for (uint32_t key = 0; key < InputKeyMAX; key++) {
        InputPinState* pin = &input->pin_states[key];
        // Press is handled before release for the same key, so a word holding both bits yields
        // Press, Short and Release in that order. Keys are handled in ascending order.
        if (events & (1u << key)) on_press(input, pin);
        if (events & (1u << (key + INPUT_RELEASE_SHIFT))) on_release(input, pin);
    }
}

// Link receive thread.
void on_report(const uint8_t* data, size_t size, void* context) {
    auto* input = static_cast<Input*>(context);
    uint32_t bits = 0;
    switch (input_report_parse(data, size, &bits)) {
        case InputReportOk:
            // Only hands the bits to the loop; on_key_bits then runs them on the input thread.
            mirt_event_loop_set_custom_event(input->event_loop, bits);
            break;
        case InputReportIgnored:
            break;
        case InputReportBadSize:
            // Only a co-processor that breaks the report format sends this: dropped.
            MIRT_LOG_E(INPUT_TAG, "Input report of %u bytes dropped", (unsigned)size);
            break;
        case InputReportBadValue:
            // Byte 1 is not read by the parser, so it is left out of the log.
            MIRT_LOG_E(INPUT_TAG, "Input report %02X %02X %02X dropped", data[0], data[2], data[3]);
            break;
    }
}

// The command registry may come later than this service: a helper thread waits for it, so the
// loop runs at once.
int32_t register_cli(void* context) {
    input_cli_register(static_cast<Input*>(context));
    return 0;
}

void on_registration_thread_state(MirtThread* thread, MirtThreadState state, void*) {
    // The helper thread frees itself when it stops, so nothing needs to join it.
    if (state == MirtThreadStateStopped) mirt_thread_free(thread);
}

void start_cli_registration(Input* input) {
    MirtThread* thread = mirt_thread_alloc_ex("InputCliReg", 1024, register_cli, input);
    mirt_thread_set_state_callback(thread, on_registration_thread_state);
    mirt_thread_start(thread);
}

}  // namespace

int32_t input_srv(void*) {
    // Zeroed, so every press_counter starts at 0.
    Input* input = mirt_new_zeroed<Input>();
    input->event_loop = mirt_event_loop_alloc();
    input->event_pubsub = mirt_pubsub_alloc();
    mirt_record_create(INPUT_EVENTS_RECORD, input->event_pubsub);
    for (uint32_t key = 0; key < InputKeyMAX; key++) {
        InputPinState* pin = &input->pin_states[key];
        pin->key = (InputKey)key;
        pin->input = input;
        // Each key has its own periodic timer with its pin as context, so keys time their presses
        // independently.
        pin->press_timer = mirt_event_loop_timer_alloc(input->event_loop, on_press_timer,
                                                       MirtEventLoopTimerTypePeriodic, pin);
    }
    mirt_event_loop_set_custom_event_callback(input->event_loop, on_key_bits, input);
    input->switch_pos = mirt_state_alloc(sizeof(uint8_t));
    // MAX means no switch report has arrived yet.
    const uint8_t none = InputSwitchPositionMAX;
    mirt_state_set(input->switch_pos, &none);

    auto* intercom = static_cast<Intercom*>(mirt_record_open(INTERCOM_RECORD));
    // Reports may arrive from now on, but they only raise loop events, which are handled once the
    // loop below runs.
    intercom_channel_open(intercom, IntercomChannelIdInput, on_report, input);
    mirt_record_create(INPUT_RECORD, input);
    start_cli_registration(input);
    mirt_event_loop_run(input->event_loop);
    // The loop is not meant to return, so reaching this line is fatal.
    mirt_crash("InputSrv loop ended");
}

MirtState* input_get_switch_pos(Input* input) {
    mirt_check(input);
    return input->switch_pos;
}

void input_inject_key(Input* input, InputKey key, bool press, bool release) {
    mirt_check(input && key < InputKeyMAX);
    uint32_t bits = 0;
    if (press) bits |= 1u << key;
    if (release) bits |= 1u << (key + INPUT_RELEASE_SHIFT);
    // With neither press nor release asked for, nothing is posted.
    if (bits != 0) mirt_event_loop_set_custom_event(input->event_loop, bits);
}

const char* input_get_key_name(InputKey key) {
    return key < InputKeyMAX ? input_key_names[key] : input_key_names[0];
}

const char* input_get_type_name(InputType type) {
    return type < InputTypeMAX ? input_type_names[type] : input_type_names[0];
}

const char* input_get_switch_position_name(InputSwitchPosition position) {
    // Values up to MAX index the table directly, and any larger value gets the name of MAX.
    return position <= InputSwitchPositionMAX ? input_switch_names[position]
                                              : input_switch_names[InputSwitchPositionMAX];
}
