// The link against the board's co-processor model over the simulated serial port: delivery and
// validity on the wire, chunking, readiness, time-outs, re-synchronisation, and the errors that
// end the link (each in a fresh process, since the thread that meets one never continues).
#include <atomic>
#include <cstring>
#include <deque>
#include <thread>

#include "coprocessor/coprocessor_frame.h"
#include "intercom/intercom_frame.h"
#include "intercom_test_support.h"
#include "mirt/core/kernel.h"

namespace {

using intercom_test::RecordedEvent;
using intercom_test::recorder;
using intercom_test::start_link;

// Payloads the device received on the Debug channel.
struct Inbox {
    std::mutex mutex;
    std::condition_variable cv;
    std::deque<std::vector<uint8_t>> payloads;

    // Waits up to timeout_ms for a payload and takes the oldest, so frames are compared in arrival
    // order; false on time-out.
    bool pop(std::vector<uint8_t>* out, uint32_t timeout_ms) {
        std::unique_lock<std::mutex> lock(mutex);
        if (!cv.wait_for(lock, std::chrono::milliseconds(timeout_ms),
                         [&] { return !payloads.empty(); })) {
            return false;
        }
        *out = payloads.front();
        payloads.pop_front();
        return true;
    }
};

// Never destroyed, so the Debug callback can push into it from the receive thread at any time in
// the process's life.
Inbox& inbox() {
    static Inbox* instance = new Inbox();
    return *instance;
}

// Opened once per process by the static local and shared by every test; later calls return the
// same channel. The callback copies the payload because data points into the device's receive
// frame, which is reused after the call.
IntercomChannel* debug_channel(Intercom* intercom) {
    static IntercomChannel* channel = intercom_channel_open(
        intercom, IntercomChannelIdDebug,
        [](const uint8_t* data, size_t size, void*) {
            std::lock_guard<std::mutex> lock(inbox().mutex);
            inbox().payloads.emplace_back(data, data + size);
            inbox().cv.notify_all();
        },
        nullptr);
    return channel;
}

// No callback: frames arriving for Status Lights are dropped, and the channel serves only to
// transmit and to be announced.
IntercomChannel* status_lights_channel(Intercom* intercom) {
    static IntercomChannel* channel =
        intercom_channel_open(intercom, IntercomChannelIdStatusLights, nullptr, nullptr);
    return channel;
}

// A frame as the co-processor would put it on the wire, with a change applied after the check.
coprocessor::Frame raw_frame(uint8_t channel, const std::vector<uint8_t>& payload) {
    return coprocessor::make_frame(channel, payload.data(), payload.size());
}

// Byte i is seed + 13·i mod 256, e.g. seed 9 gives 9, 22, 35, …
std::vector<uint8_t> pattern(size_t size, uint8_t seed) {
    std::vector<uint8_t> data(size);
    for (size_t i = 0; i < size; i++) data[i] = (uint8_t)(seed + i * 13);
    return data;
}

struct DeliveryCase {
    const char* name;
    size_t size;
    bool change_unused_byte;
};

// Covers the payload sizes 0, 1 and 1019, plus a change outside the checked bytes that must not
// stop delivery.
TEST(IntercomLink, DeliversValidFramesToTheChannelCallback) {
    Intercom* intercom = start_link();
    debug_channel(intercom);
    const DeliveryCase cases[] = {
        {"empty", 0, false},
        {"one byte", 1, false},
        {"largest", 1019, false},
        {"unused bytes changed", 100, true},
    };
    for (const DeliveryCase& c : cases) {
        // The size doubles as the seed, so each case's payload differs.
        const std::vector<uint8_t> payload = pattern(c.size, (uint8_t)c.size);
        coprocessor::Frame frame = raw_frame(IntercomChannelIdDebug, payload);
        // Five bytes past the used payload, e.g. index 108 for size 100: outside the check, so the
        // frame stays valid and must still arrive.
        if (c.change_unused_byte) frame[3 + c.size + 5] ^= 0xFF;
        ASSERT_TRUE(coprocessor_send_raw_frame(frame.data(), frame.size())) << c.name;
        std::vector<uint8_t> received;
        ASSERT_TRUE(inbox().pop(&received, 2000)) << c.name;
        EXPECT_EQ(received, payload) << c.name;
    }
    // The link is still in sync: no error was reported.
    for (const RecordedEvent& event : recorder().events()) {
        // The recorder spans the whole process, so this also catches errors left by earlier tests
        // in the same run.
        EXPECT_NE(event.type, IntercomEventTypeError) << event.message;
    }
}

// 3000 bytes must leave as 1019 + 1019 + 962, each a separately valid Status Lights frame.
TEST(IntercomLink, SplitsLargePayloadsIntoFullFrames) {
    Intercom* intercom = start_link();
    IntercomChannel* channel = status_lights_channel(intercom);
    std::mutex mutex;
    std::vector<std::vector<uint8_t>> frames;
    // The observer sees every frame the device puts on the wire; only parseable Status Lights
    // frames are kept, in order.
    coprocessor_set_frame_observer([&](const uint8_t* data, size_t size) {
        coprocessor::Frame frame;
        memcpy(frame.data(), data, size);
        uint8_t id = 0;
        const uint8_t* payload = nullptr;
        size_t used = 0;
        if (coprocessor::parse_frame(frame, &id, &payload, &used) &&
            id == IntercomChannelIdStatusLights) {
            std::lock_guard<std::mutex> lock(mutex);
            frames.emplace_back(payload, payload + used);
        }
    });
    const std::vector<uint8_t> data = pattern(3000, 9);
    // intercom_tx returns the bytes it accepted: all 3000 within 2 s.
    EXPECT_EQ(intercom_tx(channel, data.data(), data.size(), 2000), 3000u);
    // Frames reach the observer asynchronously, so wait up to 3 s for all three.
    const uint32_t start = mirt_get_tick();
    auto count = [&] {
        std::lock_guard<std::mutex> lock(mutex);
        return frames.size();
    };
    while (count() < 3 && mirt_get_tick() - start < 3000) mirt_delay_ms(2);
    // Cleared before frames and mutex go out of scope, since the observer captures them by
    // reference.
    coprocessor_set_frame_observer(nullptr);
    std::lock_guard<std::mutex> lock(mutex);
    ASSERT_EQ(frames.size(), 3u);
    EXPECT_EQ(frames[0].size(), 1019u);
    EXPECT_EQ(frames[1].size(), 1019u);
    EXPECT_EQ(frames[2].size(), 962u);
    std::vector<uint8_t> joined;
    for (const auto& f : frames) joined.insert(joined.end(), f.begin(), f.end());
    EXPECT_EQ(joined, data);
}

// device_ready holds one bit per channel the device announced; the announcement follows the open
// asynchronously, hence the poll.
TEST(IntercomLink, AnnouncesOpenedChannelsToThePeer) {
    Intercom* intercom = start_link();
    debug_channel(intercom);
    status_lights_channel(intercom);
    const uint16_t wanted = (1u << IntercomChannelIdDebug) | (1u << IntercomChannelIdStatusLights);
    intercom_test::poll_until(
        [&] { return (coprocessor_get_status().device_ready & wanted) == wanted; }, 2000);
    // Checked again after the poll so a time-out fails with the actual mask.
    EXPECT_EQ(coprocessor_get_status().device_ready & wanted, wanted);
}

// The model never announces Debug, so a one-byte transmit waits the full 200 ms and sends nothing.
TEST(IntercomLink, TransmitOnAChannelThePeerNeverAnnouncedTimesOut) {
    Intercom* intercom = start_link();
    IntercomChannel* channel = debug_channel(intercom);  // the model does not serve Debug
    const uint8_t byte = 1;
    const uint32_t start = mirt_get_tick();
    EXPECT_EQ(intercom_tx(channel, &byte, 1, 200), 0u);
    EXPECT_GE(mirt_get_tick() - start, 200u);
}

TEST(IntercomLink, PeerPulseResynchronises) {
    Intercom* intercom = start_link();
    // Marks where this test's events start and the model's sync count, so older events or syncs
    // cannot satisfy the checks.
    const size_t before = recorder().events().size();
    const uint32_t syncs = coprocessor_get_status().syncs;
    coprocessor_request_sync();
    // Waits for a fresh in-sync event, published by intercom_try_sync after the peer-requested
    // sync.
    ASSERT_TRUE(recorder().wait(
        [&](const std::vector<RecordedEvent>& events, const auto&) {
            for (size_t i = before; i < events.size(); i++) {
                if (events[i].type == IntercomEventTypeSyncStateChanged && events[i].in_sync) {
                    return true;
                }
            }
            return false;
        },
        4000));
    // Logged by resync(), the service loop's handler of the peer's pulse.
    EXPECT_TRUE(recorder().wait_log("Sync requested by the other side", 100));
    // Frames flow again afterwards.
    ASSERT_TRUE(coprocessor_wait_in_sync(2000));
    // The model counted at least one more completed sync.
    EXPECT_GT(coprocessor_get_status().syncs, syncs);
    // Opens Debug in case no earlier test did; a repeated call returns the same channel.
    debug_channel(intercom);
    const std::vector<uint8_t> payload = pattern(20, 3);
    const coprocessor::Frame frame = raw_frame(IntercomChannelIdDebug, payload);
    ASSERT_TRUE(coprocessor_send_raw_frame(frame.data(), frame.size()));
    std::vector<uint8_t> received;
    ASSERT_TRUE(inbox().pop(&received, 2000));
    EXPECT_EQ(received, payload);
}

// A channel opened while the peer already sends on it: the receive thread sees either no
// callback (the frame is dropped) or the callback with its context, never one without the other.
TEST(IntercomLink, ChannelOpenedWhileFramesArriveGetsItsCallbackAndContext) {
    // A one-byte payload with this value marks the last frame; the flood's frames carry 8 bytes,
    // so they never match.
    constexpr uint8_t kLastFrameMark = 0xEE;
    Intercom* intercom = start_link();
    // Outlives the test: the receive thread may still deliver queued frames afterwards.
    struct Seen {
        std::atomic<int> frames{0};
        std::atomic<bool> last_seen{false};
    };
    static Seen seen;
    // seen is static, so counts are taken relative to its value when this run starts.
    const int before = seen.frames.load();
    std::atomic<bool> stop{false};
    std::atomic<int> queued{0};
    // Floods Ble frames from another thread while the channel is being opened, yielding whenever
    // the model's queue is full.
    std::thread peer([&] {
        const std::vector<uint8_t> payload = pattern(8, 5);
        const coprocessor::Frame frame = raw_frame(IntercomChannelIdBle, payload);
        while (!stop.load()) {
            // The model's queue is short: a full one just means the link is busy.
            if (coprocessor_send_raw_frame(frame.data(), frame.size())) {
                queued++;
            } else {
                std::this_thread::yield();
            }
        }
    });
    // Frames for the channel are on the wire before and while it is opened.
    EXPECT_TRUE(intercom_test::poll_until([&] { return queued.load() > 2; }, 2000));
    // Captureless, so it converts to the plain IntercomRxCallback pointer; all state reaches it
    // through the context.
    const IntercomRxCallback count = [](const uint8_t* data, size_t size, void* context) {
        auto* seen = static_cast<Seen*>(context);
        seen->frames++;
        if (size == 1 && data[0] == kLastFrameMark) seen->last_seen = true;
    };
    // Opening again with the same callback and context is harmless; each time is another chance
    // for the receive thread to read the channel while it is written.
    for (int round = 1; round <= 20; round++) {
        // Round n waits until at least n frames arrived since the start, so every open is followed
        // by a delivery that went through the context.
        intercom_channel_open(intercom, IntercomChannelIdBle, count, &seen);
        EXPECT_TRUE(
            intercom_test::poll_until([&] { return seen.frames.load() >= before + round; }, 3000));
    }
    // The flood stops before the marker is sent, so the marker is the last Ble frame.
    stop = true;
    peer.join();
    // Frames arrive in order: once a last, marked one arrived, the model's queue is empty again
    // for the tests that follow.
    const coprocessor::Frame last = raw_frame(IntercomChannelIdBle, {kLastFrameMark});
    // Retried while the model's queue is still full from the flood.
    EXPECT_TRUE(intercom_test::poll_until(
        [&] { return coprocessor_send_raw_frame(last.data(), last.size()); }, 2000));
    EXPECT_TRUE(intercom_test::poll_until([&] { return seen.last_seen.load(); }, 3000));
}

TEST(IntercomLink, DropsMetaFramesThatBreakTheContract) {
    start_link();
    // Four Meta payloads the Meta handler must reject, each expected to log one drop line.
    const std::vector<uint8_t> bad_meta[] = {{0}, {0, 10}, {1, 2}, {0, 2, 0}};
    for (const auto& payload : bad_meta) {
        const coprocessor::Frame frame = raw_frame(IntercomChannelIdMeta, payload);
        ASSERT_TRUE(coprocessor_send_raw_frame(frame.data(), frame.size()));
    }
    EXPECT_TRUE(recorder().wait(
        [](const auto&, const std::string& log) {
            size_t count = 0;
            // Counts every occurrence in the whole log; each search restarts one byte after the
            // previous hit.
            for (size_t pos = log.find("Invalid meta frame dropped"); pos != log.npos;
                 pos = log.find("Invalid meta frame dropped", pos + 1)) {
                count++;
            }
            return count >= 4;
        },
        3000));
}

// Runs in a child process. It waits until the peer announced Status Lights so only the held CTS
// can stall the transmit; with handling disabled the time-out logs instead of reporting, drops the
// stuck frame and frees the link, so a partial count is expected.
TEST(IntercomLink, TransmitTimeOutOnlyLogsWhileErrorHandlingIsDisabled) {
    intercom_test::threadsafe_death_tests();
    EXPECT_EXIT(
        {
            Intercom* intercom = start_link();
            IntercomChannel* channel = status_lights_channel(intercom);
            ASSERT_TRUE(intercom_test::poll_until(
                [] {
                    return ((coprocessor_get_status().device_ready >>
                             IntercomChannelIdStatusLights) &
                            1) != 0;
                },
                2000));
            intercom_error_handling_disable(intercom);
            CoprocessorFaults faults;
            faults.hold_cts = true;
            coprocessor_set_faults(faults);
            const std::vector<uint8_t> data = pattern(3000, 1);
            const size_t sent = intercom_tx(channel, data.data(), data.size(), 1500);
            const bool logged = recorder().wait_log("Intercom error in disabled state: 2", 2000);
            bool error_event = false;
            for (const RecordedEvent& event : recorder().events()) {
                // Any error event would mean the time-out was reported rather than only logged.
                error_event = error_event || event.type == IntercomEventTypeError;
            }
            fprintf(stderr, "sent %zu logged %d error_event %d\n", sent, logged, error_event);
            _exit(sent > 0 && sent < data.size() && logged && !error_event ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

// Errors that end the link: each is raised in a fresh process and must publish the link's loss
// and then its message.
struct FatalCase {
    const char* name;
    // Runs in the child after the link is up and Debug is open.
    void (*provoke)(Intercom* intercom);
    const char* message;
};

// Builds a frame whose check matches but whose data_size is 1020, so only the range test can
// reject it.
void send_oversized_frame(Intercom*) {
    coprocessor::Frame frame = raw_frame(IntercomChannelIdDebug, pattern(1019, 1));
    // 1020 stored low byte first: 0xFC, then 0x03.
    frame[1] = 1020 & 0xFF;  // data_size 1020, check value over the first 1022 bytes
    frame[2] = 1020 >> 8;
    // The check is recomputed after the size change, so a check mismatch cannot be what fails the
    // frame.
    const uint16_t check = coprocessor::crc16(frame.data(), 1022);
    frame[1022] = check & 0xFF;
    frame[1023] = check >> 8;
    coprocessor_send_raw_frame(frame.data(), frame.size());
}

void send_frame_with_changed_payload(Intercom*) {
    coprocessor::Frame frame = raw_frame(IntercomChannelIdDebug, pattern(50, 2));
    // Flips a bit in the last used byte (offset 52) after the check was computed, so only the
    // check mismatch fails the frame.
    frame[3 + 49] ^= 0x10;
    coprocessor_send_raw_frame(frame.data(), frame.size());
}

void corrupt_next_frame_on_the_wire(Intercom*) {
    // The model damages the next frame in transit, so what arrives fails validation.
    coprocessor_corrupt_next_frame(true);
    const std::vector<uint8_t> payload = pattern(8, 3);
    const coprocessor::Frame frame = raw_frame(IntercomChannelIdDebug, payload);
    coprocessor_send_raw_frame(frame.data(), frame.size());
}

// With CTS held the device's transfer never completes, and the 1000 ms transmit timer reports the
// peer as dead.
void hold_cts_and_send(Intercom* intercom) {
    IntercomChannel* channel = status_lights_channel(intercom);
    CoprocessorFaults faults;
    faults.hold_cts = true;
    coprocessor_set_faults(faults);
    const uint8_t byte = 1;
    intercom_tx(channel, &byte, 1, 2000);
}

// The model ignores sync exchanges and then pulses the request line; the device's resync fails
// after the initial sync, which is reported.
void ignore_sync_and_request_it(Intercom*) {
    CoprocessorFaults faults;
    faults.ignore_sync = true;
    coprocessor_set_faults(faults);
    coprocessor_request_sync();
}

// Names each parameter in gtest's output.
void PrintTo(const FatalCase& c, std::ostream* os) {
    *os << c.name;
}

class IntercomFatal : public ::testing::TestWithParam<FatalCase> {};

// After the provocation the child waits up to 6 s for the out-of-sync event and at least one later
// error event, all carrying the case's message.
TEST_P(IntercomFatal, ReportsTheLossForEver) {
    intercom_test::threadsafe_death_tests();
    const FatalCase& c = GetParam();
    // The threadsafe style re-runs the binary for the child, which leaves through _exit with 0 on
    // success while its link threads still run.
    EXPECT_EXIT(
        {
            Intercom* intercom = start_link();
            debug_channel(intercom);
            c.provoke(intercom);
            const std::string message = c.message;
            const bool reported = recorder().wait(
                [&](const std::vector<RecordedEvent>& events, const auto&) {
                    // lost starts at events.size(), meaning no loss seen yet, and becomes the
                    // index of the first out-of-sync event.
                    size_t lost = events.size(), errors = 0;
                    for (size_t i = 0; i < events.size(); i++) {
                        if (events[i].type == IntercomEventTypeSyncStateChanged &&
                            !events[i].in_sync && lost == events.size()) {
                            lost = i;
                        }
                        if (events[i].type == IntercomEventTypeError && i > lost) {
                            // A later error event with another message fails the predicate; wait
                            // keeps re-checking it until the time-out.
                            if (events[i].message != message) return false;
                            errors++;
                        }
                    }
                    return errors >= 1;
                },
                6000);
            const bool logged = recorder().wait_log(c.message, 100);
            fprintf(stderr, "reported %d logged %d\n", reported, logged);
            _exit(reported && logged ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

// The last argument turns each case's name into its test's name.
INSTANTIATE_TEST_SUITE_P(
    Errors, IntercomFatal,
    ::testing::Values(
        FatalCase{"oversized", send_oversized_frame, "Corrupted frame received"},
        FatalCase{"payload", send_frame_with_changed_payload, "Corrupted frame received"},
        FatalCase{"wire", corrupt_next_frame_on_the_wire, "Corrupted frame received"},
        FatalCase{"cts", hold_cts_and_send, "Other side has died"},
        FatalCase{"sync", ignore_sync_and_request_it, "Externally requested sync failed"}),
    [](const ::testing::TestParamInfo<FatalCase>& info) { return std::string(info.param.name); });

}  // namespace
