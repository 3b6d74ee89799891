// The "input" command: dump the key events as they are published, or inject one.
#include "input_cli.h"

#include <cstdio>
#include <cstring>

#include "cli/cli.h"
#include "input_i.h"
#include "mirt/core/check.h"
#include "mirt/core/message_queue.h"
#include "mirt/core/record.h"

namespace {

// One line of the dump: a key event, or a change of the switch position.
typedef struct {
    // Says which of the two fields below holds the line's data.
    bool is_switch;
    InputEvent event;
    uint8_t position;
} InputDumpItem;

// Dump lines that arrive while 32 are still unprinted are dropped.
constexpr uint32_t kDumpQueueLength = 32;
// The read timeout also bounds how long Ctrl+C or a broken pipe goes unnoticed while no events
// arrive.
constexpr uint32_t kDumpPollMs = 50;

void pipe_print(PipeSide* pipe, const char* text) {
    pipe_send(pipe, text, strlen(text));
}

void on_dump_event(const void* message, void* context) {
    InputDumpItem item = {};
    item.event = *static_cast<const InputEvent*>(message);
    // Subscribers must not block the input thread: a full queue drops the line.
    mirt_message_queue_put(static_cast<MirtMessageQueue*>(context), &item, 0);
}

// The state subscription delivers the current value at once, so the first dump line is usually the
// present switch position.
void on_dump_switch(const void* value, void* context) {
    InputDumpItem item = {};
    item.is_switch = true;
    item.position = *static_cast<const uint8_t*>(value);
    mirt_message_queue_put(static_cast<MirtMessageQueue*>(context), &item, 0);
}

void input_dump(PipeSide* pipe, Input* input) {
    MirtMessageQueue* queue = mirt_message_queue_alloc(kDumpQueueLength, sizeof(InputDumpItem));
    MirtStateSub* switch_sub = mirt_state_subscribe(input->switch_pos, on_dump_switch, queue);
    MirtPubSubSubscription* sub = mirt_pubsub_subscribe(input->event_pubsub, on_dump_event, queue);
    pipe_print(pipe, "Press CTRL+C to stop\r\n");
    char line[80];
    // Each pass either prints one item or times out and rechecks the pipe.
    while (!cli_is_pipe_broken_or_is_etx_next_char(pipe)) {
        InputDumpItem item;
        if (mirt_message_queue_get(queue, &item, kDumpPollMs) != MirtStatusOk) continue;
        if (item.is_switch) {
            snprintf(line, sizeof(line), "switch: %s\r\n",
                     input_get_switch_position_name((InputSwitchPosition)item.position));
        } else {
            snprintf(line, sizeof(line), "key: %s type: %s\r\n", input_get_key_name(item.event.key),
                     input_get_type_name(item.event.type));
        }
        pipe_print(pipe, line);
    }
    // Both subscriptions end before the queue is freed, because their callbacks put items into it.
    mirt_pubsub_unsubscribe(input->event_pubsub, sub);
    mirt_state_unsubscribe(switch_sub);
    mirt_message_queue_free(queue);
}

// Tries every value from 0 to count - 1 and keeps the one whose name matches. For example,
// "InputTypeShort" matches at i = 2.
template <typename T>
bool find_name(const MirtString* word, uint32_t count, const char* (*name_of)(T), T* out) {
    for (uint32_t i = 0; i < count; i++) {
        if (mirt_string_equal_str(word, name_of((T)i))) {
            *out = (T)i;
            return true;
        }
    }
    return false;
}

// Needs exactly the full enumerator names. The event is published directly with sequence number 0
// and no press timer runs, so only that one event appears, unlike input_inject_key.
bool input_send(Input* input, MirtString* args) {
    MirtString* key_word = mirt_string_alloc();
    MirtString* type_word = mirt_string_alloc();
    InputKey key = InputKeyUp;
    InputType type = InputTypePress;
    const bool ok = args_read_string_and_trim(args, key_word) &&
                    args_read_string_and_trim(args, type_word) &&
                    find_name(key_word, InputKeyMAX, input_get_key_name, &key) &&
                    find_name(type_word, InputTypeMAX, input_get_type_name, &type);
    mirt_string_free(key_word);
    mirt_string_free(type_word);
    // Both words are freed before either outcome. A false result makes input_cli print the usage.
    if (!ok) return false;
    InputEvent event = {key, type, 0, 0};
    mirt_pubsub_publish(input->event_pubsub, &event);
    return true;
}

void input_usage(PipeSide* pipe) {
    pipe_print(pipe,
               "Usage: input <command>\r\n"
               "Commands:\r\n"
               "\tdump - Dumps incoming input events\r\n"
               "\tsend <key> <type> - Inject input\r\n");
}

}  // namespace

void input_cli(PipeSide* pipe, MirtString* args, void* context) {
    auto* input = static_cast<Input*>(context);
    MirtString* command = mirt_string_alloc();
    const bool has_command = args_read_string_and_trim(args, command);
    // A missing command, an unknown command and a send that fails to parse all print the usage.
    if (has_command && mirt_string_equal_str(command, "dump")) {
        input_dump(pipe, input);
    } else if (!(has_command && mirt_string_equal_str(command, "send") &&
                 input_send(input, args))) {
        input_usage(pipe);
    }
    mirt_string_free(command);
}

void input_cli_register(Input* input) {
    auto* registry = static_cast<CliRegistry*>(mirt_record_open(RECORD_CLI));
    cli_registry_add_command(registry, "input", CliCommandFlagParallelSafe, input_cli, input);
    mirt_record_close(RECORD_CLI);
}
