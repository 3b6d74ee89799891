// The co-processor CLI client against the board's co-processor model: one-shot commands, the
// one-connection rule, join, and the end of a connection from either side.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "cli_intercom/cli_intercom.h"
#include "coprocessor/coprocessor.h"
#include "intercom/tests/intercom_test_support.h"
#include "mirt/core/kernel.h"
#include "mirt/core/record.h"

namespace {

// Starts the link and the service once per process through a function-local static, so every test
// shares that client. It waits up to 3000 ms for bit 4 of device_ready, the bit the death test
// drops to hide the Cli channel.
CliIntercom* start_client() {
    static CliIntercom* ci = [] {
        intercom_test::start_link();
        MirtThread* thread =
            mirt_thread_alloc_service("CliIntercomSrv", 1024, cli_intercom_srv, nullptr);
        mirt_thread_set_appid(thread, "cli_intercom");
        mirt_thread_start(thread);
        auto* result = static_cast<CliIntercom*>(mirt_record_open(CLI_INTERCOM_RECORD));
        // The co-processor serves its shell only once the device announced the channel.
        EXPECT_TRUE(intercom_test::poll_until(
            [] { return ((coprocessor_get_status().device_ready >> 4) & 1) != 0; }, 3000));
        return result;
    }();
    return ci;
}

// Reads what is waiting (and what comes within `ms`) from `pipe`.
std::string drain(PipeSide* pipe, uint32_t ms) {
    std::string text;
    const uint32_t start = mirt_get_tick();
    // Always runs for the full ms, so an answer that arrives late within the window is still
    // caught; empty polls sleep 2 ms.
    while (mirt_get_tick() - start < ms) {
        const size_t n = pipe_bytes_available(pipe);
        if (n == 0) {
            mirt_delay_ms(2);
            continue;
        }
        std::string chunk(n, '\0');
        pipe_receive(pipe, chunk.data(), n);
        text += chunk;
    }
    return text;
}

struct CommandCase {
    const char* command;
    const char* expected;  // the answer between the echoed line and the next prompt
};

TEST(CliIntercom, OneShotCommandsCopyTheAnswerUpToThePrompt) {
    CliIntercom* ci = start_client();
    // The second answer contains 917>: itself, so only the real prompt may end the copy; an empty
    // command gives an empty answer.
    const CommandCase cases[] = {
        {"echo hello", "hello\r\n"},
        {"echo 917>: inside", "917>: inside\r\n"},
        {"frob", "Unknown command: frob\r\n"},
        {"", ""},
    };
    for (const CommandCase& c : cases) {
        PipeSideBundle out = pipe_alloc(1024, 1);
        // Each case gets a fresh pipe: run_command writes into bob's side and the test reads
        // alice's.
        EXPECT_TRUE(cli_intercom_run_command(ci, c.command, out.bobs_side)) << c.command;
        EXPECT_EQ(drain(out.alices_side, 20), c.expected) << c.command;
        pipe_free(out.alices_side);
        pipe_free(out.bobs_side);
    }
    // One-shot commands must leave no session open on the co-processor.
    EXPECT_FALSE(coprocessor_get_status().cli_session);
}

TEST(CliIntercom, DeviceInfoGivesKeyValueLines) {
    start_client();
    PipeSideBundle out = pipe_alloc(1024, 1);
    ASSERT_TRUE(cli_intercom_device_info(out.bobs_side));
    const std::string text = drain(out.alices_side, 20);
    pipe_free(out.alices_side);
    pipe_free(out.bobs_side);
    EXPECT_NE(text.find("sl_nwp_firmware               : "), std::string::npos) << text;
    EXPECT_NE(text.find("sl_firmware_version"), std::string::npos) << text;
    // The prompt must not leak into the copied output, and the text ends with a line break.
    EXPECT_EQ(text.find("917>"), std::string::npos) << text;
    EXPECT_EQ(text.substr(text.size() - 2), "\r\n");
}

TEST(CliIntercom, OneConnectionAtATimeUntilThePeerEndsIt) {
    CliIntercom* ci = start_client();
    PipeSideBundle first = pipe_alloc(1024, 1);
    ASSERT_EQ(cli_intercom_spawn(ci, first.bobs_side), 0);
    EXPECT_NE(drain(first.alices_side, 100).find("\r\n917>: "), std::string::npos);

    PipeSideBundle second = pipe_alloc(1024, 1);
    // 1 is api_spawn's answer while own_pipe is set.
    EXPECT_EQ(cli_intercom_spawn(ci, second.bobs_side), 1);
    // The active connection is untouched: it still answers.
    pipe_send(first.alices_side, "echo still\r", 11);
    EXPECT_NE(drain(first.alices_side, 100).find("still\r\n"), std::string::npos);

    // The co-processor ends it ("exit"): join returns, and a new connection can start.
    pipe_send(first.alices_side, "exit\r", 5);
    // Returns once the co-processor's Disconnect has reached end_connection.
    cli_intercom_join(ci);
    EXPECT_EQ(cli_intercom_spawn(ci, second.bobs_side), 0);
    pipe_free(second.alices_side);  // the local side ends this one
    // Freeing alice's side breaks the pipe, so the service sends Disconnect and this join waits
    // for the co-processor's reply.
    cli_intercom_join(ci);
    pipe_free(second.bobs_side);
    pipe_free(first.alices_side);
    pipe_free(first.bobs_side);
    EXPECT_FALSE(coprocessor_get_status().cli_session);
}

TEST(CliIntercom, JoinWithoutAConnectionReturnsAtOnce) {
    CliIntercom* ci = start_client();
    const uint32_t start = mirt_get_tick();
    cli_intercom_join(ci);
    // Without a connection the join lock is released at once; 100 ms leaves room for scheduling.
    EXPECT_LT(mirt_get_tick() - start, 100u);
}

TEST(CliIntercom, SpawnFailsWhenTheCoprocessorDoesNotServeTheChannel) {
    intercom_test::threadsafe_death_tests();
    // EXPECT_EXIT runs the block in a child process, so the faulted co-processor and the second
    // service there never touch the shared client. The child exits 0 only when spawn returned 2,
    // the Spawn-not-sent status, and run_command failed.
    EXPECT_EXIT(
        {
            // A co-processor that never announces its Cli channel.
            CoprocessorFaults faults;
            faults.drop_ready = 1u << 4;
            coprocessor_set_faults(faults);
            intercom_test::start_link();
            MirtThread* thread =
                mirt_thread_alloc_service("CliIntercomSrv", 1024, cli_intercom_srv, nullptr);
            mirt_thread_start(thread);
            auto* ci = static_cast<CliIntercom*>(mirt_record_open(CLI_INTERCOM_RECORD));
            PipeSideBundle out = pipe_alloc(128, 1);
            const int status = cli_intercom_spawn(ci, out.bobs_side);
            const bool ran = cli_intercom_run_command(ci, "device_info", out.bobs_side);
            fprintf(stderr, "status %d ran %d\n", status, ran);
            _exit(status == 2 && !ran ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

}  // namespace
