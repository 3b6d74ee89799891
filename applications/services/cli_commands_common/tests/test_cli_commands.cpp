// The core commands, run the way the shell runs them: in a thread of their own with a pipe as
// standard input and output.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <mutex>
#include <regex>
#include <string>
#include <thread>

#include "applications/services/cli_commands_common/cli_commands.h"
#include "applications/services/storage/storage.h"
#include "applications/services/storage/tests/storage_fixture.h"
#include "board/board.h"
#include "mirt/core/log.h"
#include "mirt/core/record.h"
#include "mirt/core/thread.h"
#include "mirt_hal/init.h"
#include "mirt_hal/nvm.h"

namespace fs = std::filesystem;

namespace {

// Brings the runtime up once per process, in this order: board, a storage service, early HAL, the
// cli registry, then these commands. The order matters because cli_commands_on_system_start opens
// the record that cli_on_system_start creates.
void start_device() {
    static std::once_flag once;
    std::call_once(once, [] {
        static fs::path dir =
            fs::temp_directory_path() / ("dravik-cmd-" + std::to_string(getpid()));
        // Removed first, so a folder left over from an earlier run with the same pid brings none
        // of its data in.
        fs::remove_all(dir);
        BoardOptions options;
        options.data_dir = dir.string();
        std::string error;
        char arg0[] = "test";
        char* argv[] = {arg0};
        ASSERT_TRUE(board_init(options, 1, argv, &error)) << error;
        // The runtime comes up with a storage service of its own (its volumes in a temporary
        // folder), which the backup volume's lock acts on; it lives as long as the process.
        static StorageHarness* storage = new StorageHarness();
        (void)storage;
        mirt_hal_init_early();
        cli_on_system_start();
        cli_commands_on_system_start();
    });
}

// Handed to the command thread by address. It lives on the stack of run, which stays valid because
// run waits for the thread to stop before returning.
struct Run {
    CliRegistryCommand command;
    PipeSide* pipe;
    MirtString* args;
};

// Runs `line` from the "cli" registry with `input` waiting in the pipe; returns the output.
std::string run(const std::string& line, const std::string& input = "") {
    start_device();
    CliRegistry* registry = static_cast<CliRegistry*>(mirt_record_open(RECORD_CLI));
    // Splits at the first space: "echo a  b" gives the name "echo" and the args "a  b". With no
    // space, the args are empty.
    const size_t space = line.find(' ');
    MirtString* name = mirt_string_alloc_set_str(line.substr(0, space).c_str());
    MirtString* args =
        mirt_string_alloc_set_str(space == std::string::npos ? "" : line.substr(space + 1).c_str());
    Run job{};
    EXPECT_TRUE(cli_registry_get_command(registry, name, &job.command)) << line;
    PipeSideBundle pipe = pipe_alloc(1024, 1);
    job.pipe = pipe.bobs_side;
    job.args = args;
    // Input is written before the thread starts, so a queued Ctrl+C is already waiting when the
    // command first polls.
    pipe_send(pipe.alices_side, input.data(), input.size());
    // The thread uses the stack depth the registry holds for the command, so the command runs with
    // the depth it was registered with.
    MirtThread* thread = mirt_thread_alloc_ex(
        "cmd", job.command.stack_depth,
        [](void* context) -> int32_t {
            Run* r = static_cast<Run*>(context);
            // Makes the command's printf and puts write into the pipe, as the shell arranges for
            // its own commands.
            pipe_install_as_stdio(r->pipe);
            r->command.execute_callback(r->pipe, r->args, r->command.context);
            // Flushes buffered output before the thread ends, so the reader below does not stop
            // while bytes are still held back.
            mirt_thread_stdout_flush();
            return 0;
        },
        &job);
    mirt_thread_start(thread);
    std::string out;
    // Keeps reading until the thread has stopped and the pipe is also empty. Stopping on either
    // condition alone could lose the last output or leave the command blocked on a full 1024-byte
    // pipe.
    while (mirt_thread_get_state(thread) != MirtThreadStateStopped ||
           pipe_bytes_available(pipe.alices_side)) {
        char chunk[512];
        const size_t available = pipe_bytes_available(pipe.alices_side);
        if (available) {
            const size_t got = pipe_receive(pipe.alices_side, chunk,
                                            available < sizeof(chunk) ? available : sizeof(chunk));
            out.append(chunk, got);
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    // The thread is freed only after it has stopped; then both pipe sides, the strings and the
    // record are released.
    mirt_thread_free(thread);
    pipe_free(pipe.alices_side);
    pipe_free(pipe.bobs_side);
    mirt_string_free(name);
    mirt_string_free(args);
    mirt_record_close(RECORD_CLI);
    return out;
}

TEST(CliCommands, OutputsMatchTheirFormats) {
    // Each pattern must match the whole output. "date 2024-02-30" expects the clock's read-back,
    // and "top 0" draws one screen without the cursor-home escape. "top 20" with Ctrl+C queued
    // ends after its first wait, and "log" with Ctrl+C queued prints only its header.
    const struct {
        const char* line;
        const char* input;
        const char* pattern;
    } cases[] = {
        {"echo a  b", "", "a  b\r\n"},
        {"echo", "", "\r\n"},
        {"uptime", "", "Uptime: 00d 00h 00m \\d\\ds"},
        {"free", "",
         "Free heap size: \\d+\r\nTotal heap size: 2275344\r\nMinimum heap size: \\d+\r\n"
         "Maximum heap block: \\d+\r\nPool free: 0\r\nMaximum pool block: 0\r\n"},
        {"date 2024-02-30 10:00:00 1", "", "New datetime is: 2024-03-01 10:00:0\\d 5"},
        {"date 2024-13-01 10:00:00 1", "", "Invalid datetime data"},
        {"date 2024-01-01 25:00:00 1", "", "Invalid datetime data"},
        {"date 2024-01-01 10:00:00 8", "", "Invalid datetime data"},
        {"date 2024-01-01 10:00", "",
         "Invalid datetime format, use `%Y-%m-%d %H:%M:%S %u`\\. sscanf 5 2024-01-01 10:00"},
        {"date tomorrow", "",
         "Invalid datetime format, use `%Y-%m-%d %H:%M:%S %u`\\. sscanf 0 tomorrow"},
        {"sysctl", "",
         "Usage:\r\nsysctl <cmd>\r\nCmd list:\r\n\tdebug - enables or disables debug mode\r\n"},
        {"sysctl debug", "", "sysctl debug: illegal option -- \r\nusage: sysctl debug <1\\|0>"},
        {"log nonsense", "", "<log> — start logging (.|\r\n)*<log trace> — system traces .*\r\n"},
        {"log", "\x03",
         "Current log level: info\r\nUse <log \\?> to list available log levels\r\n"
         "Press CTRL\\+C to stop\\.\\.\\.\r\n"},
        {"top 0", "",
         "Threads: \\d+, ISR Time: \\d+\\.\\d\\d%, Uptime: 0h0m\\d+s\x1b\\[0K\r\n"
         "Heap: total 2275344, free \\d+, minimum \\d+, max block \\d+\x1b\\[0K\r\n\x1b\\[0K\r\n"
         "AppID +Name +State +Prio  Stack start  Stack  Stack Min    Heap  %CPU\x1b\\[0K\r\n"
         "(.*\x1b\\[0K\r\n)+\x1b\\[0J"},
        {"top 20", "\x03", "(\x1b\\[1;1HThreads: (.|\r\n)*\x1b\\[0J)+"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        const std::string out = run(c.line, c.input);
        // regex_match requires the entire output to match, so extra or missing trailing bytes fail
        // the case.
        EXPECT_TRUE(std::regex_match(out, std::regex(c.pattern))) << testing::PrintToString(out);
    }
}

TEST(CliCommands, LogStreamsAtTheGivenLevelAndRestoresIt) {
    start_device();
    // A fixed starting level, so the restore can be checked against a known value.
    mirt_log_set_level(MirtLogLevelInfo);
    std::atomic<bool> stop{false};
    // Logs debug lines throughout the run. They pass the level filter only while the command has
    // raised the level to debug.
    std::thread chatter([&] {
        while (!stop) {
            MIRT_LOG_D("Chatter", "debug line");
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    });
    // Ctrl+C is already waiting: the command streams for one poll interval at most.
    const std::string out = run("log debug", std::string("\x03"));
    stop = true;
    chatter.join();
    EXPECT_NE(out.find("Current log level: debug\r\n"), std::string::npos) << out;
    // The command raised the level to debug and must have set it back to info before returning.
    EXPECT_EQ(mirt_log_get_level(), MirtLogLevelInfo);
}

TEST(CliCommands, SysctlDebugFollowsTheBootRecord) {
    start_device();
    // The output must match exactly, with no line end, and the flag is read back directly after
    // each change.
    EXPECT_EQ(run("sysctl debug 1"), "Debug enabled.");
    EXPECT_TRUE(mirt_hal_nvm_is_flag_set(MirtHalNvmFlagDebug));
    EXPECT_EQ(run("sysctl debug 0"), "Debug disabled.");
    // The test ends with the flag cleared, which also removes the debug-only commands.
    EXPECT_FALSE(mirt_hal_nvm_is_flag_set(MirtHalNvmFlagDebug));
}

// The backup volume's lock is a Debug-only setting: without the flag every form prints the
// general usage, with it the usage names it and it switches the volume between read-only and
// writable.
TEST(CliCommands, SysctlStorageBkpUnlockNeedsTheDebugFlag) {
    start_device();
    Storage* storage = static_cast<Storage*>(mirt_record_open(RECORD_STORAGE));
    const std::string general =
        "Usage:\r\nsysctl <cmd>\r\nCmd list:\r\n\tdebug - enables or disables debug mode\r\n";
    const std::string with_debug =
        general + "\tstorage_bkp_unlock - locks or unlocks backup storage\r\n";
    // Starts with the flag cleared, whatever earlier tests left behind.
    mirt_hal_nvm_reset_flag(MirtHalNvmFlagDebug);
    const struct {
        bool debug;
        const char* line;
        std::string output;
        FS_Error bkp_mkdir;  // afterwards
    } steps[] = {
        {false, "sysctl storage_bkp_unlock 1", general, FSE_DENIED},
        {false, "sysctl storage_bkp_unlock", general, FSE_DENIED},
        {false, "sysctl nonsense", general, FSE_DENIED},
        {true, "sysctl", with_debug, FSE_DENIED},
        {true, "sysctl nonsense 1", with_debug, FSE_DENIED},
        {true, "sysctl storage_bkp_unlock 2",
         "sysctl storage_bkp_unlock: illegal option -- 2\r\nusage: sysctl storage_bkp_unlock <1|0>",
         FSE_DENIED},
        {true, "sysctl storage_bkp_unlock 1", "Backup storage unlocked.", FSE_OK},
        {true, "sysctl storage_bkp_unlock 0", "Backup storage locked.", FSE_DENIED},
        {true, "sysctl storage_bkp_unlock 1", "Backup storage unlocked.", FSE_OK},
        // The flag cleared: the volume keeps its state, the setting is out of reach again.
        {false, "sysctl storage_bkp_unlock 0", general, FSE_OK},
        {true, "sysctl storage_bkp_unlock 0", "Backup storage locked.", FSE_DENIED},
    };
    int index = 0;
    for (const auto& step : steps) {
        SCOPED_TRACE(std::string(step.line) + (step.debug ? " (debug)" : ""));
        // The flag is set or cleared before each command, because cli_command_sysctl reads it at
        // the start of every run.
        if (step.debug) {
            mirt_hal_nvm_set_flag(MirtHalNvmFlagDebug);
        } else {
            mirt_hal_nvm_reset_flag(MirtHalNvmFlagDebug);
        }
        EXPECT_EQ(run(step.line), step.output);
        // A new folder name for each step, so each mkdir tests the lock rather than whether the
        // folder already exists.
        const std::string folder = "/bkp/probe" + std::to_string(index++);
        // FSE_DENIED shows the backup volume is read-only, and FSE_OK shows it is writable.
        EXPECT_EQ(storage_common_mkdir(storage, folder.c_str()), step.bkp_mkdir);
    }
    // Leaves the flag cleared for later tests.
    mirt_hal_nvm_reset_flag(MirtHalNvmFlagDebug);
    mirt_record_close(RECORD_STORAGE);
}

TEST(CliCommands, RegistryHoldsTheDeviceCommandsAndTheTable) {
    start_device();
    CliRegistry* registry = static_cast<CliRegistry*>(mirt_record_open(RECORD_CLI));
    // Device commands must be parallel-safe and have the registry's default depth of 4096.
    for (const char* name : {"device_info", "sysctl", "date"}) {
        CliRegistryCommand command;
        MirtString* key = mirt_string_alloc_set_str(name);
        ASSERT_TRUE(cli_registry_get_command(registry, key, &command)) << name;
        EXPECT_EQ(command.flags, CliCommandFlagParallelSafe);
        EXPECT_EQ(command.stack_depth, 4096u);
        mirt_string_free(key);
    }
    // Every table row must be registered with the table's flags, its 2048 stack depth and its own
    // callback.
    for (size_t i = 0; i < TARVO_CLI_COMMANDS_COUNT; i++) {
        CliRegistryCommand command;
        MirtString* key = mirt_string_alloc_set_str(TARVO_CLI_COMMANDS[i].name);
        ASSERT_TRUE(cli_registry_get_command(registry, key, &command));
        EXPECT_EQ(command.flags, CliCommandFlagDefault);
        EXPECT_EQ(command.stack_depth, 2048u);
        EXPECT_EQ(command.execute_callback, TARVO_CLI_COMMANDS[i].callback);
        mirt_string_free(key);
    }
    mirt_record_close(RECORD_CLI);
}

}  // namespace
