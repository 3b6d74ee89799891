// The duplex pipe: transfer, flow control, breaking, callbacks, stdio and copy_until.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "containers/pipe/pipe.h"
#include "mirt/core/check.h"
#include "mirt/core/event_loop.h"
#include "mirt/core/event_loop_timer.h"
#include "mirt/core/kernel.h"
#include "mirt/core/memmgr.h"
#include "mirt/core/stdio.h"
#include "mirt/core/thread.h"

namespace {

// On an open pipe this blocks until all length bytes arrive; after a break the string is cut to
// the shorter count pipe_receive reports.
std::string receive_string(PipeSide* side, size_t length) {
    std::string text(length, '\0');
    text.resize(pipe_receive(side, text.data(), length));
    return text;
}

// Asks only for what is already buffered, so it returns at once with whatever is there, possibly
// nothing.
std::string drain(PipeSide* side) {
    return receive_string(side, pipe_bytes_available(side));
}

// ---- Transfer ----

TEST(Pipe, BothDirectionsCarryBytesWithTheirOwnSettings) {
    // Comparing the free heap after both frees shows the second pipe_free releases the buffers,
    // semaphores, mutex and shared block.
    const size_t heap_before = memmgr_get_free_heap();
    // Alice's receive buffer is 16 bytes and Bob's is 32, each with trigger level one.
    PipeSideBundle pipe = pipe_alloc_ex({16, 1}, {32, 1});
    PipeSide* alice = pipe.alices_side;
    PipeSide* bob = pipe.bobs_side;
    EXPECT_EQ(pipe_role(alice), PipeRoleAlice);
    EXPECT_EQ(pipe_role(bob), PipeRoleBob);
    EXPECT_EQ(pipe_state(alice), PipeStateOpen);
    // Alice sends into Bob's buffer (32 bytes), Bob into Alice's (16 bytes).
    EXPECT_EQ(pipe_spaces_available(alice), 32u);
    EXPECT_EQ(pipe_spaces_available(bob), 16u);

    EXPECT_EQ(pipe_send(alice, "hello", 5), 5u);
    EXPECT_EQ(pipe_bytes_available(bob), 5u);
    // 32 - 5 = 27, because the five bytes still sit in Bob's buffer.
    EXPECT_EQ(pipe_spaces_available(alice), 27u);
    EXPECT_EQ(pipe_bytes_available(alice), 0u);
    EXPECT_EQ(receive_string(bob, 5), "hello");

    EXPECT_EQ(pipe_send(bob, "world!", 6), 6u);
    EXPECT_EQ(receive_string(alice, 6), "world!");
    // Null data with zero length is accepted and moves nothing.
    EXPECT_EQ(pipe_send(alice, nullptr, 0), 0u);

    pipe_free(alice);
    pipe_free(bob);
    EXPECT_EQ(memmgr_get_free_heap(), heap_before);
}

TEST(Pipe, SendBlocksUntilTheReaderMakesRoom) {
    // 300 bytes through an 8-byte buffer make the sender block and resume many times; pipe_send
    // cuts them into chunks of 8.
    constexpr size_t CAPACITY = 8;
    constexpr size_t TOTAL = 300;
    constexpr size_t READ_CHUNK = 3;
    PipeSideBundle pipe = pipe_alloc(CAPACITY, 1);
    std::string sent;
    for (size_t i = 0; i < TOTAL; ++i) sent += static_cast<char>('a' + i % 26);

    std::atomic<size_t> read_so_far{0};
    size_t read_when_send_returned = 0;
    size_t send_result = 0;
    // The sender records how much the reader had taken when its send returned, which shows the
    // send waited for every byte to get through.
    std::thread sender([&] {
        send_result = pipe_send(pipe.alices_side, sent.data(), sent.size());
        read_when_send_returned = read_so_far.load();
    });

    std::string received;
    while (received.size() < TOTAL) {
        char chunk[READ_CHUNK];
        const size_t want = std::min(sizeof(chunk), TOTAL - received.size());
        const size_t got = pipe_receive(pipe.bobs_side, chunk, want);
        // On an open pipe each receive returns the full amount requested, waiting as long as it
        // must.
        ASSERT_EQ(got, want);
        received.append(chunk, got);
        read_so_far = received.size();
        // An occasional pause lets the buffer fill, so the sender really has to wait for room.
        if (received.size() % 30 == 0) mirt_delay_ms(1);
    }
    sender.join();
    EXPECT_EQ(send_result, TOTAL);
    EXPECT_EQ(received, sent);
    // All of it had to pass through the 8-byte buffer before the send could return (the reader
    // counts a chunk only after taking it, so one chunk may be missing from its count).
    EXPECT_GE(read_when_send_returned, TOTAL - CAPACITY - READ_CHUNK);
    pipe_free(pipe.alices_side);
    pipe_free(pipe.bobs_side);
}

// ---- Breaking ----

struct BreakCase {
    const char* name;
    bool alice_frees_first;
    std::string buffered;  // sent to the survivor before the peer frees
};

class PipeBreak : public testing::TestWithParam<BreakCase> {};

TEST_P(PipeBreak, SurvivorDrainsWhatWasBufferedThenSeesTheBreak) {
    const BreakCase& c = GetParam();
    const size_t heap_before = memmgr_get_free_heap();
    PipeSideBundle pipe = pipe_alloc(16, 1);
    PipeSide* leaving = c.alice_frees_first ? pipe.alices_side : pipe.bobs_side;
    PipeSide* staying = c.alice_frees_first ? pipe.bobs_side : pipe.alices_side;
    // The leaving side sends into the survivor's 16-byte receive buffer; at most 5 bytes fit
    // without waiting.
    ASSERT_EQ(pipe_send(leaving, c.buffered.data(), c.buffered.size()), c.buffered.size());

    pipe_free(leaving);
    // The survivor sees the break as soon as the peer's pipe_free returns.
    EXPECT_EQ(pipe_state(staying), PipeStateBroken);
    // Asking for 10 returns only the buffered bytes, without waiting, because the pipe is broken.
    EXPECT_EQ(receive_string(staying, 10), c.buffered);
    // Nothing more can come.
    EXPECT_EQ(receive_string(staying, 10), "");
    // Sending into the peer's buffer works until it is full, then stops short.
    std::string big(40, 'x');
    EXPECT_EQ(pipe_send(staying, big.data(), big.size()), 16u);

    // This free is the second one, so it releases everything and the heap is back where it
    // started.
    pipe_free(staying);
    EXPECT_EQ(memmgr_get_free_heap(), heap_before);
}

// Covers a break by either role, with and without data left behind.
INSTANTIATE_TEST_SUITE_P(Cases, PipeBreak,
                         testing::Values(BreakCase{"BobLeavesNothingBuffered", false, ""},
                                         BreakCase{"BobLeavesThreeBytes", false, "abc"},
                                         BreakCase{"AliceLeavesFiveBytes", true, "12345"}),
                         [](const testing::TestParamInfo<BreakCase>& info) {
                             return std::string(info.param.name);
                         });

// A survivor that keeps writing and reading after its peer left (a shell echoing the input a
// vanished client sent, a command printing its output) must not wait on every call for room or
// bytes that can never come: hundreds of such calls end long before any wait would.
TEST(Pipe, TransfersOnABrokenPipeNeverWait) {
    PipeSideBundle pipe = pipe_alloc(16, 1);
    PipeSide* staying = pipe.bobs_side;
    const std::string fill(16, 'f');
    // 16 bytes fill Alice's 16-byte receive buffer, so later sends from Bob can move nothing.
    ASSERT_EQ(pipe_send(staying, fill.data(), fill.size()), fill.size());  // peer's buffer full
    // After Alice leaves, Bob's own buffer is empty, so his receives can move nothing either.
    pipe_free(pipe.alices_side);

    // Each iteration makes one send and one receive, and both should return zero at once.
    constexpr int kCalls = 200;
    std::promise<std::pair<size_t, size_t>> moved;
    std::thread survivor([&] {
        size_t sent = 0, received = 0;
        for (int i = 0; i < kCalls; i++) {
            sent += pipe_send(staying, "x", 1);
            char c;
            received += pipe_receive(staying, &c, 1);
        }
        moved.set_value({sent, received});
    });
    // Each call that waited would take one state check period: 200 of them, 40 seconds.
    std::future<std::pair<size_t, size_t>> result = moved.get_future();
    // Five seconds is far below the 40 seconds that waiting calls would add up to, so finishing in
    // time shows no call waited.
    const bool finished = result.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
    // Joined even after a time-out, so the thread never outlives the pipe and promise it uses.
    survivor.join();
    EXPECT_TRUE(finished) << "transfers on the broken pipe waited";
    EXPECT_EQ(result.get(), (std::pair<size_t, size_t>{0, 0}));
    pipe_free(staying);
}

TEST(Pipe, ReceiveBlockedOnAnOpenPipeReturnsOnceThePeerLeaves) {
    PipeSideBundle pipe = pipe_alloc(16, 1);
    std::string got = "unset";
    // Alice blocks on an open pipe wanting 10 bytes; only 2 ever come.
    std::thread alice([&] { got = receive_string(pipe.alices_side, 10); });
    // Gives Alice time to enter the receive before anything is sent.
    mirt_delay_ms(20);
    ASSERT_EQ(pipe_send(pipe.bobs_side, "xy", 2), 2u);
    // After this free, Alice's next attempt sees the break, and her receive returns the 2 bytes
    // instead of waiting for 10.
    pipe_free(pipe.bobs_side);
    alice.join();
    EXPECT_EQ(got, "xy");
    pipe_free(pipe.alices_side);
}

// ---- Event loop callbacks ----

struct LoopSide {
    // Records what a side's callbacks saw: data holds the bytes drained, and events holds one
    // letter per callback run (D for data, B for broken, S for space).
    PipeSide* side = nullptr;
    MirtEventLoop* loop = nullptr;
    std::string data;
    std::string events;
};

// Drains everything buffered, so a level-triggered subscription is not ready again until more
// bytes come.
void on_data(PipeSide* side, void* context) {
    auto* probe = static_cast<LoopSide*>(context);
    EXPECT_EQ(side, probe->side);
    probe->data += drain(side);
    probe->events += 'D';
}

void on_broken(PipeSide* side, void* context) {
    auto* probe = static_cast<LoopSide*>(context);
    probe->data += drain(side);  // whatever was still on its way
    probe->events += 'B';
    // Stopping the loop here makes the broken callback run once.
    mirt_event_loop_stop(probe->loop);
}

void on_space(PipeSide* side, void* context) {
    auto* probe = static_cast<LoopSide*>(context);
    probe->events += 'S';
    EXPECT_GT(pipe_spaces_available(side), 0u);
    // Stops after the first run, so the level-triggered subscription cannot add more events.
    mirt_event_loop_stop(probe->loop);
}

// Runs the side's loop on its own thread; `peer` does the other party's part meanwhile.
void run_side_loop(LoopSide& probe, const std::function<void(PipeSide*)>& install,
                   const std::function<void()>& peer) {
    // Set once the subscriptions and guard timer exist, so the peer acts only when the callbacks
    // are in place.
    std::atomic<bool> ready{false};
    // The owner thread must not end while the peer may still be inside a notification of it.
    std::atomic<bool> peer_done{false};
    std::thread owner([&] {
        probe.loop = mirt_event_loop_alloc();
        pipe_attach_to_event_loop(probe.side, probe.loop);
        pipe_set_callback_context(probe.side, &probe);
        install(probe.side);
        // Stops the loop after 2000 if no callback does, so a missing event fails the test instead
        // of hanging it.
        MirtEventLoopTimer* guard = mirt_event_loop_timer_alloc(
            probe.loop, [](void* loop) { mirt_event_loop_stop(static_cast<MirtEventLoop*>(loop)); },
            MirtEventLoopTimerTypeOnce, probe.loop);
        mirt_event_loop_timer_start(guard, 2000);
        ready = true;
        mirt_event_loop_run(probe.loop);
        // Detach comes before freeing the loop and before any pipe_free, which requires a detached
        // side.
        pipe_detach_from_event_loop(probe.side);
        mirt_event_loop_timer_free(guard);
        mirt_event_loop_free(probe.loop);
        while (!peer_done) mirt_delay_ms(1);
    });
    while (!ready) mirt_delay_ms(1);
    peer();
    peer_done = true;
    owner.join();
}

TEST(PipeEventLoop, DataArrivesThenTheBrokenCallbackRuns) {
    PipeSideBundle pipe = pipe_alloc(64, 1);
    LoopSide alice;
    alice.side = pipe.alices_side;
    run_side_loop(
        alice,
        [](PipeSide* side) {
            // Zero flags give level-triggered, repeating subscriptions.
            pipe_set_data_arrived_callback(side, on_data, static_cast<MirtEventLoopEvent>(0));
            pipe_set_broken_callback(side, on_broken, static_cast<MirtEventLoopEvent>(0));
        },
        [&] {
            ASSERT_EQ(pipe_send(pipe.bobs_side, "hello", 5), 5u);
            // The pause may let the first five bytes be handled before the rest arrives, so D may
            // appear more than once.
            mirt_delay_ms(10);
            ASSERT_EQ(pipe_send(pipe.bobs_side, " bob", 4), 4u);
            // Freeing Bob breaks the pipe; Alice's broken callback drains whatever on_data did not
            // take and stops the loop.
            pipe_free(pipe.bobs_side);
        });
    // Holds however the bytes were split between the D and B callbacks.
    EXPECT_EQ(alice.data, "hello bob");
    ASSERT_FALSE(alice.events.empty());
    EXPECT_EQ(alice.events.front(), 'D');
    EXPECT_EQ(alice.events.back(), 'B');
    // There is exactly one B because on_broken stops the loop.
    EXPECT_EQ(std::count(alice.events.begin(), alice.events.end(), 'B'), 1);
    pipe_free(pipe.alices_side);
}

TEST(PipeEventLoop, SpaceFreedCallbackRunsWhenThePeerReads) {
    // Alice fills Bob's 4-byte buffer, which leaves no space, so the callback cannot fire until
    // Bob reads.
    PipeSideBundle pipe = pipe_alloc(4, 1);
    ASSERT_EQ(pipe_send(pipe.alices_side, "full", 4), 4u);
    LoopSide alice;
    alice.side = pipe.alices_side;
    run_side_loop(
        alice,
        [](PipeSide* side) {
            pipe_set_space_freed_callback(side, on_space, static_cast<MirtEventLoopEvent>(0));
        },
        [&] {
            mirt_delay_ms(10);
            // Taking 2 bytes frees 2 places in Bob's buffer, which is Alice's send buffer.
            EXPECT_EQ(receive_string(pipe.bobs_side, 2), "fu");
        });
    EXPECT_EQ(alice.events, "S");
    pipe_free(pipe.alices_side);
    pipe_free(pipe.bobs_side);
}

TEST(PipeEventLoop, ReplacingAndRemovingCallbacksLeavesNothingSubscribed) {
    PipeSideBundle pipe = pipe_alloc(8, 1);
    std::thread([&] {
        MirtEventLoop* loop = mirt_event_loop_alloc();
        PipeSide* side = pipe.bobs_side;
        pipe_attach_to_event_loop(side, loop);
        pipe_set_data_arrived_callback(side, on_data, static_cast<MirtEventLoopEvent>(0));
        // Changing the data callback's flags from zero to edge has to drop the first subscription
        // before making the second.
        pipe_set_data_arrived_callback(side, on_data, MirtEventLoopEventFlagEdge);
        // A Once subscription that has not fired yet is still dropped by the detach below.
        pipe_set_broken_callback(side, on_broken, MirtEventLoopEventFlagOnce);
        // A null callback removes the data subscription, so detach then drops only the broken one.
        pipe_set_data_arrived_callback(side, nullptr, static_cast<MirtEventLoopEvent>(0));
        pipe_detach_from_event_loop(side);
        // Attaching again works, and freeing the loop finds nothing left subscribed.
        pipe_attach_to_event_loop(side, loop);
        pipe_set_space_freed_callback(side, on_space, static_cast<MirtEventLoopEvent>(0));
        pipe_detach_from_event_loop(side);
        mirt_event_loop_free(loop);
    }).join();
    pipe_free(pipe.alices_side);
    pipe_free(pipe.bobs_side);
}

// ---- Standard input and output ----

class PipeStdio : public testing::Test {
protected:
    static void SetUpTestSuite() {
        mirt_thread_init();
        static std::once_flag started;
        // Finished threads are scrubbed here, as the Init thread does on the device.
        std::call_once(started, [] { std::thread(mirt_thread_scrub).detach(); });
    }
};

struct StdioRun {
    PipeSide* side = nullptr;
    int got = 0;
};

int32_t stdio_thread_body(void* context) {
    auto* run = static_cast<StdioRun*>(context);
    // Installed from inside the thread, because the hooks apply to the calling thread.
    pipe_install_as_stdio(run->side);
    // Two prints, 8 bytes and then 1, reach Bob as the 9 bytes the test reads.
    mirt_printf("value %d", 42);
    mirt_printf("\n");
    // Blocks in stdin_read until the test sends 'k'.
    run->got = mirt_getchar();
    mirt_printf("got %c\n", run->got);
    return 0;
}

TEST_F(PipeStdio, ThreadOutputAndInputGoThroughThePipe) {
    PipeSideBundle pipe = pipe_alloc(64, 1);
    StdioRun run;
    run.side = pipe.alices_side;
    MirtThread* thread = mirt_thread_alloc_ex("PipeStdio", 16384, stdio_thread_body, &run);
    mirt_thread_start(thread);
    // Bob's side reads the thread's stdout: "value 42" plus the newline, 9 bytes in all.
    EXPECT_EQ(receive_string(pipe.bobs_side, 9), "value 42\n");
    ASSERT_EQ(pipe_send(pipe.bobs_side, "k", 1), 1u);
    EXPECT_EQ(receive_string(pipe.bobs_side, 6), "got k\n");
    EXPECT_TRUE(mirt_thread_join(thread));
    EXPECT_EQ(run.got, 'k');
    mirt_thread_free(thread);
    pipe_free(pipe.alices_side);
    pipe_free(pipe.bobs_side);
}

// ---- copy_until ----

struct CopyCase {
    const char* name;
    std::string input;
    const char* terminator;
    bool discard;
    bool source_breaks;  // the feeder leaves after sending the input
    bool expected_result;
    std::string expected_forwarded;
    std::string expected_left;  // still in the source afterwards
};

class PipeCopyUntil : public testing::TestWithParam<CopyCase> {};

TEST_P(PipeCopyUntil, ForwardsUpToTheTerminator) {
    const CopyCase& c = GetParam();
    // source carries the input from its Bob side to its Alice side; dest carries the forwarded
    // bytes from its Alice side to its Bob side.
    PipeSideBundle source = pipe_alloc(64, 1);
    PipeSideBundle dest = pipe_alloc(64, 1);
    ASSERT_EQ(pipe_send(source.bobs_side, c.input.data(), c.input.size()), c.input.size());
    // With the feeder gone, copy_until sees the break once the buffered input runs out.
    if (c.source_breaks) {
        pipe_free(source.bobs_side);
        source.bobs_side = nullptr;
    }

    const bool result =
        pipe_copy_until(source.alices_side, c.discard ? nullptr : dest.alices_side, c.terminator);
    EXPECT_EQ(result, c.expected_result);
    // Reads only what is buffered, so nothing blocks, even when copy_until returned false.
    EXPECT_EQ(drain(dest.bobs_side), c.discard ? "" : c.expected_forwarded);
    EXPECT_EQ(drain(source.alices_side), c.expected_left);

    pipe_free(source.alices_side);
    if (source.bobs_side) pipe_free(source.bobs_side);
    pipe_free(dest.alices_side);
    pipe_free(dest.bobs_side);
}

// Trace for OverlappingPartialMatch: "aa" is held, the third 'a' forwards one 'a' and keeps "aa",
// then 'b' completes "aab", leaving "!". In BrokenBeforeTerminator, "abc" is forwarded, the held
// '\r' is lost, and the result is false.
INSTANTIATE_TEST_SUITE_P(
    Cases, PipeCopyUntil,
    testing::Values(
        CopyCase{"CrLfAfterFalseStart", "ab\rx\r\n", "\r\n", false, false, true, "ab\rx", ""},
        CopyCase{"RestStaysInSource", "line\r\nnext", "\r\n", false, false, true, "line", "next"},
        CopyCase{"OverlappingPartialMatch", "aaab!", "aab", false, false, true, "a", "!"},
        CopyCase{"RepeatedFalseStarts", "<<<x<<y<>", "<>", false, false, true, "<<<x<<y", ""},
        CopyCase{"TerminatorFirst", "\r\nabc", "\r\n", false, false, true, "", "abc"},
        CopyCase{"Discard", "skip me>", ">", true, false, true, "", ""},
        CopyCase{"BrokenBeforeTerminator", "abc\r", "\r\n", false, true, false, "abc", ""}),
    [](const testing::TestParamInfo<CopyCase>& info) { return std::string(info.param.name); });

// ---- Contract violations ----

struct PipeDeathCase {
    const char* name;
    std::function<void()> violation;
};

class PipeContractDeathTest : public testing::TestWithParam<PipeDeathCase> {
protected:
    // The threadsafe style re-executes the test binary for each death case rather than forking a
    // process that may already have threads.
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_P(PipeContractDeathTest, Crashes) {
    // Each violation has to end in a failed mirt_check, with the runtime's crash exit status and
    // its message.
    EXPECT_EXIT(GetParam().violation(), testing::ExitedWithCode(MIRT_CRASH_EXIT_STATUS),
                "mirt_check failed");
}

// Each lambda breaks exactly one precondition; nothing is freed because the child process dies at
// the check.
const PipeDeathCase PIPE_DEATH_CASES[] = {
    {"FreeWhileAttached",
     [] {
         PipeSideBundle pipe = pipe_alloc(8, 1);
         // pipe_free checks that the side is no longer attached to an event loop.
         pipe_attach_to_event_loop(pipe.alices_side, mirt_event_loop_alloc());
         pipe_free(pipe.alices_side);
     }},
    {"AttachTwice",
     [] {
         PipeSideBundle pipe = pipe_alloc(8, 1);
         MirtEventLoop* loop = mirt_event_loop_alloc();
         pipe_attach_to_event_loop(pipe.alices_side, loop);
         // The second attach fails the check that no loop is set yet.
         pipe_attach_to_event_loop(pipe.alices_side, loop);
     }},
    {"CallbackWithoutLoop",
     [] {
         PipeSideBundle pipe = pipe_alloc(8, 1);
         // Every callback setter requires an attached loop.
         pipe_set_data_arrived_callback(pipe.alices_side, on_data,
                                        static_cast<MirtEventLoopEvent>(0));
     }},
    {"CallbackFlagsWithDirection",
     [] {
         PipeSideBundle pipe = pipe_alloc(8, 1);
         pipe_attach_to_event_loop(pipe.alices_side, mirt_event_loop_alloc());
         // Out is a direction bit, so check_flags rejects it.
         pipe_set_broken_callback(pipe.alices_side, on_broken, MirtEventLoopEventOut);
     }},
    {"DetachUnattached",
     [] {
         PipeSideBundle pipe = pipe_alloc(8, 1);
         // Detaching requires an attached loop.
         pipe_detach_from_event_loop(pipe.bobs_side);
     }},
    {"NullTerminator",
     [] {
         PipeSideBundle pipe = pipe_alloc(8, 1);
         // The null terminator is rejected before strlen reads it.
         pipe_copy_until(pipe.alices_side, nullptr, nullptr);
     }},
};

INSTANTIATE_TEST_SUITE_P(Cases, PipeContractDeathTest, testing::ValuesIn(PIPE_DEATH_CASES),
                         [](const testing::TestParamInfo<PipeDeathCase>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
