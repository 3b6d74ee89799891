// The input service end to end: key reports from the board's co-processor model over the link,
// through the service's timers, to the published events and the switch state; and the "input"
// command.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "coprocessor/coprocessor.h"
#include "coprocessor/coprocessor_frame.h"
#include "input/input.h"
#include "input/input_cli.h"
#include "input/input_report.h"
#include "intercom/tests/intercom_test_support.h"
#include "mirt/core/kernel.h"
#include "mirt/core/pubsub.h"

namespace {

// One recorded publication. When is_switch is set, only position is meaningful; otherwise only
// event is. Both subscriptions append to the same vector, so its order keeps the interleaving of
// switch changes and key events that SwitchStateChangesBeforeTheKeyEvent checks.
struct Seen {
    bool is_switch;
    InputEvent event;
    uint8_t position;
};

// Guards g_seen: the subscription callbacks append from the publishing side while the test thread
// reads and clears it.
std::mutex g_mutex;
std::vector<Seen> g_seen;

// Stores a copy of the published InputEvent, with position left 0.
void on_event(const void* message, void*) {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_seen.push_back({false, *static_cast<const InputEvent*>(message), 0});
}

// Stores the new switch position, with the event value-initialized.
void on_switch(const void* value, void*) {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_seen.push_back({true, {}, *static_cast<const uint8_t*>(value)});
}

// The function-local static runs its initializer once per process. Only the first test to call
// this starts the link and the service and subscribes; every later call only clears g_seen and
// returns the same Input record.
Input* start_input() {
    static Input* input = [] {
        intercom_test::start_link();
        MirtThread* thread = mirt_thread_alloc_service("InputSrv", 1024, input_srv, nullptr);
        mirt_thread_set_appid(thread, "input");
        mirt_thread_start(thread);
        auto* events = static_cast<MirtPubSub*>(mirt_record_open(INPUT_EVENTS_RECORD));
        mirt_pubsub_subscribe(events, on_event, nullptr);
        auto* result = static_cast<Input*>(mirt_record_open(INPUT_RECORD));
        // Subscribed after the service thread started, so opening INPUT_RECORD here relies on the
        // record being available once the thread runs.
        mirt_state_subscribe(input_get_switch_pos(result), on_switch, nullptr);
        // The model sends only once the device announced the channel.
        EXPECT_TRUE(intercom_test::poll_until(
            [] { return (coprocessor_get_status().device_ready & 1) != 0; }, 3000));
        return result;
    }();
    // Clearing on each call gives each test an empty list. An event from an earlier test that is
    // still in flight can still land afterwards.
    std::lock_guard<std::mutex> lock(g_mutex);
    g_seen.clear();
    return input;
}

// Returns a copy taken under the lock, so callers inspect it without holding the mutex.
std::vector<Seen> seen() {
    std::lock_guard<std::mutex> lock(g_mutex);
    return g_seen;
}

// Waits until `count` entries were recorded or the time-out passed.
std::vector<Seen> wait_seen(size_t count, uint32_t timeout_ms) {
    // Unsigned tick subtraction keeps the elapsed time right across a tick wrap. The result may
    // hold fewer than `count` entries on time-out, so callers check the size themselves.
    const uint32_t start = mirt_get_tick();
    while (seen().size() < count && mirt_get_tick() - start < timeout_ms) mirt_delay_ms(2);
    return seen();
}

// Switch entries are skipped, so only the key event types are compared.
std::vector<InputType> types_of(const std::vector<Seen>& entries) {
    std::vector<InputType> types;
    for (const Seen& s : entries) {
        if (!s.is_switch) types.push_back(s.event.type);
    }
    return types;
}

struct HoldCase {
    uint32_t hold_ms;
    std::vector<InputType> expected;
};

// The expected table is consistent with 150 ms ticks: Long after two ticks (300 ms), then a Repeat
// each tick. So 380 ms gives Long only, and 820 ms gives repeats at 450, 600 and 750 ms, which is
// three.
TEST(InputService, ButtonHoldTimesGiveShortLongAndRepeat) {
    start_input();
    // Away from the 150 ms timer boundaries, so host scheduling cannot move an event across.
    const HoldCase cases[] = {
        {80, {InputTypePress, InputTypeShort, InputTypeRelease}},
        {200, {InputTypePress, InputTypeShort, InputTypeRelease}},
        {380, {InputTypePress, InputTypeLong, InputTypeRelease}},
        {520, {InputTypePress, InputTypeLong, InputTypeRepeat, InputTypeRelease}},
        {820,
         {InputTypePress, InputTypeLong, InputTypeRepeat, InputTypeRepeat, InputTypeRepeat,
          InputTypeRelease}},
    };
    // Each case is cleared first, so its events are counted alone.
    for (const HoldCase& c : cases) {
        {
            std::lock_guard<std::mutex> lock(g_mutex);
            g_seen.clear();
        }
        ASSERT_TRUE(coprocessor_button(CoprocessorButton::Start, true));
        std::this_thread::sleep_for(std::chrono::milliseconds(c.hold_ms));
        ASSERT_TRUE(coprocessor_button(CoprocessorButton::Start, false));
        // Waits up to 1 s for the expected count. Anything published after that count was reached
        // is not compared.
        const std::vector<Seen> got = wait_seen(c.expected.size(), 1000);
        EXPECT_EQ(types_of(got), c.expected) << "held " << c.hold_ms << " ms";
        // Every event of one hold carries the Press's sequence number. Keys from the co-processor
        // path carry sequence source 0.
        for (const Seen& s : got) {
            EXPECT_EQ(s.event.key, InputKeyStart);
            EXPECT_EQ(s.event.sequence_number, got[0].event.sequence_number);
            EXPECT_EQ(s.event.sequence_source, 0);
        }
    }
}

// The steps 1, 1 and -3 each give one Press, Short, Release triple: Up, Up, then a single Down for
// the step of -3.
TEST(InputService, EncoderStepsAreSeparatePresses) {
    start_input();
    // Reports that reach the service before it ran its loop coalesce into one set of key bits,
    // so each step is sent once the previous one was published.
    const int16_t steps[] = {1, 1, -3};
    // Waiting for the cumulative count, 3, 6 then 9, before sending the next step keeps the
    // reports from coalescing.
    for (size_t i = 0; i < 3; i++) {
        ASSERT_TRUE(coprocessor_encoder(steps[i]));
        ASSERT_EQ(wait_seen(3 * (i + 1), 2000).size(), 3 * (i + 1));
    }
    const std::vector<Seen> got = seen();
    ASSERT_EQ(got.size(), 9u);
    const InputKey keys[] = {InputKeyUp, InputKeyUp, InputKeyDown};
    const InputType triple[] = {InputTypePress, InputTypeShort, InputTypeRelease};
    for (size_t step = 0; step < 3; step++) {
        for (size_t i = 0; i < 3; i++) {
            const InputEvent& e = got[step * 3 + i].event;
            EXPECT_EQ(e.key, keys[step]);
            EXPECT_EQ(e.type, triple[i]);
            // Each encoder step takes the next sequence number, so step 2 is the first one plus 2.
            EXPECT_EQ(e.sequence_number, got[0].event.sequence_number + step);
        }
    }
}

// Injected keys enter the same press handling as reported ones.
TEST(InputService, InjectedKeysRunThroughThePressMachine) {
    Input* input = start_input();
    // Press and release together: a click.
    input_inject_key(input, InputKeyStart, true, true);
    std::vector<Seen> got = wait_seen(3, 2000);
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(types_of(got),
              (std::vector<InputType>{InputTypePress, InputTypeShort, InputTypeRelease}));
    for (const Seen& s : got) EXPECT_EQ(s.event.key, InputKeyStart);
    // A press alone is held until its release comes.
    input_inject_key(input, InputKeyOk, true, false);
    // A fourth entry, and no more, shows the Press alone was published while the key is still
    // held.
    ASSERT_EQ(wait_seen(4, 2000).size(), 4u);
    input_inject_key(input, InputKeyOk, false, true);
    // Only requires that the last entry is a Release. Whether a Short comes before it is left
    // open.
    ASSERT_TRUE(intercom_test::poll_until(
        [] {
            const std::vector<Seen> s = seen();
            return s.size() >= 5 && s.back().event.type == InputTypeRelease;
        },
        2000));
    got = seen();
    EXPECT_EQ(got[3].event.type, InputTypePress);
    EXPECT_EQ(got.back().event.type, InputTypeRelease);
    EXPECT_EQ(got.back().event.key, InputKeyOk);
    EXPECT_EQ(got.back().event.sequence_number, got[3].event.sequence_number);
}

// One switch report yields the switch state change first and then a full Apps key triple. The
// state read back afterwards must hold the same position.
TEST(InputService, SwitchStateChangesBeforeTheKeyEvent) {
    Input* input = start_input();
    ASSERT_TRUE(coprocessor_switch(3));
    const std::vector<Seen> got = wait_seen(4, 2000);
    ASSERT_EQ(got.size(), 4u);
    EXPECT_TRUE(got[0].is_switch);
    EXPECT_EQ(got[0].position, InputSwitchPositionApps);
    const InputType expected[] = {InputTypePress, InputTypeShort, InputTypeRelease};
    for (size_t i = 0; i < 3; i++) {
        EXPECT_FALSE(got[1 + i].is_switch);
        EXPECT_EQ(got[1 + i].event.key, InputKeyApps);
        EXPECT_EQ(got[1 + i].event.type, expected[i]);
    }
    uint8_t position = 0;
    mirt_state_get(input_get_switch_pos(input), &position);
    EXPECT_EQ(position, InputSwitchPositionApps);
}

// A 3-byte report on channel 0 must be logged and dropped without stopping the service. The Ok
// press that follows still yields three events.
TEST(InputService, ReportsOfTheWrongSizeAreDropped) {
    start_input();
    const uint8_t short_report[3] = {0, 0, 0};
    const coprocessor::Frame frame = coprocessor::make_frame(0, short_report, sizeof(short_report));
    ASSERT_TRUE(coprocessor_send_raw_frame(frame.data(), frame.size()));
    EXPECT_TRUE(intercom_test::recorder().wait_log("Input report of 3 bytes dropped", 2000));
    // The service goes on.
    ASSERT_TRUE(coprocessor_button(CoprocessorButton::Ok, true));
    ASSERT_TRUE(coprocessor_button(CoprocessorButton::Ok, false));
    const std::vector<Seen> got = wait_seen(3, 2000);
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0].event.key, InputKeyOk);
}

struct ParseCase {
    std::vector<uint8_t> report;
    InputReportResult result;
    uint32_t bits;
};

// bits starts at 0xDEAD, so each case also proves that the parser writes the output on every
// result. Cases that are not Ok expect 0. Rows with both a key bit and its release-shifted bit
// expect a press and a release from one report.
TEST(InputReport, Parse) {
    const uint32_t release = INPUT_RELEASE_SHIFT;
    const ParseCase cases[] = {
        {{0, 0, 0, 0}, InputReportOk, 1u << InputKeyOk},
        {{0, 9, 2, 1}, InputReportOk, 1u << (InputKeyStart + release)},
        {{0, 0, 3, 0}, InputReportBadValue, 0},
        {{0, 0, 1, 2}, InputReportBadValue, 0},
        {{1, 0, 0, 0}, InputReportOk, (1u << InputKeyVesk) | (1u << (InputKeyVesk + release))},
        {{1, 0, 4, 0},
         InputReportOk,
         (1u << InputKeySettings) | (1u << (InputKeySettings + release))},
        {{1, 0, 5, 0}, InputReportBadValue, 0},
        {{2, 0, 1, 0}, InputReportOk, (1u << InputKeyUp) | (1u << (InputKeyUp + release))},
        {{2, 0, 0x00, 0x01}, InputReportOk, (1u << InputKeyUp) | (1u << (InputKeyUp + release))},
        {{2, 0, 0, 0}, InputReportOk, (1u << InputKeyDown) | (1u << (InputKeyDown + release))},
        {{2, 0, 0xFF, 0xFF},
         InputReportOk,
         (1u << InputKeyDown) | (1u << (InputKeyDown + release))},
        {{3, 0, 0, 0}, InputReportIgnored, 0},
        {{0, 0, 0}, InputReportBadSize, 0},
        {{0, 0, 0, 0, 0}, InputReportBadSize, 0},
        {{}, InputReportBadSize, 0},
    };
    // Any length other than 4, including empty, must give BadSize.
    for (const ParseCase& c : cases) {
        uint32_t bits = 0xDEAD;
        EXPECT_EQ(input_report_parse(c.report.data(), c.report.size(), &bits), c.result);
        EXPECT_EQ(bits, c.bits);
    }
}

// An out-of-range key falls back to the name "InputKeyUp", and an out-of-range type falls back to
// "InputTypePress". InputKeyMAX already counts as out of range.
TEST(InputNames, KnownAndOutOfRange) {
    EXPECT_STREQ(input_get_key_name(InputKeyOk), "InputKeyOk");
    EXPECT_STREQ(input_get_key_name(InputKeySettings), "InputKeySettings");
    EXPECT_STREQ(input_get_key_name(InputKeyMAX), "InputKeyUp");
    EXPECT_STREQ(input_get_type_name(InputTypeRepeat), "InputTypeRepeat");
    EXPECT_STREQ(input_get_type_name((InputType)200), "InputTypePress");
}

// key and type are compared only when publishes is set.
struct CommandCase {
    const char* args;
    bool publishes;
    InputKey key;
    InputType type;
};

// Only full enum names with both arguments publish. Short names, a missing type, an unknown
// command and empty arguments all print the usage and publish nothing.
TEST(InputCommand, SendPublishesOrPrintsTheUsage) {
    Input* input = start_input();
    const CommandCase cases[] = {
        {"send InputKeyOk InputTypeShort", true, InputKeyOk, InputTypeShort},
        {"send InputKeySettings InputTypeRepeat", true, InputKeySettings, InputTypeRepeat},
        {"send Ok Short", false, InputKeyUp, InputTypePress},
        {"send InputKeyOk", false, InputKeyUp, InputTypePress},
        {"frobnicate", false, InputKeyUp, InputTypePress},
        {"", false, InputKeyUp, InputTypePress},
    };
    for (const CommandCase& c : cases) {
        {
            std::lock_guard<std::mutex> lock(g_mutex);
            g_seen.clear();
        }
        // input_cli writes to bobs_side and the output is read back from alices_side. Both ends
        // are freed at the end of each case.
        PipeSideBundle pipe = pipe_alloc(1024, 1);
        MirtString* args = mirt_string_alloc_set_str(c.args);
        input_cli(pipe.bobs_side, args, input);
        mirt_string_free(args);
        char out[512] = {};
        const size_t n = pipe_bytes_available(pipe.alices_side);
        // At most 511 bytes are read into the zero-filled buffer, so out stays terminated.
        pipe_receive(pipe.alices_side, out, std::min(n, sizeof(out) - 1));
        pipe_free(pipe.alices_side);
        pipe_free(pipe.bobs_side);
        // Read without waiting, so the command must have published before input_cli returned. Its
        // events carry sequence number 0.
        const std::vector<Seen> got = seen();
        if (c.publishes) {
            ASSERT_EQ(got.size(), 1u) << c.args;
            EXPECT_EQ(got[0].event.key, c.key);
            EXPECT_EQ(got[0].event.type, c.type);
            EXPECT_EQ(got[0].event.sequence_number, 0u);
            EXPECT_STREQ(out, "");
        } else {
            EXPECT_TRUE(got.empty()) << c.args;
            EXPECT_STREQ(out,
                         "Usage: input <command>\r\nCommands:\r\n\tdump - Dumps incoming input "
                         "events\r\n\tsend <key> <type> - Inject input\r\n")
                << c.args;
        }
    }
}

}  // namespace
