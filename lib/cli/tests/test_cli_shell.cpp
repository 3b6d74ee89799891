/*
 * Drives a real shell through ShellTerminal: the test sends key bytes and matches what the shell
 * writes back. The fixture registers commands that reveal how they ran. echo_args prints its
 * arguments and its thread's name, print_name prints its context, read_line and wait_etx consume
 * input, and raw_pipe writes straight to the pipe. The tests cover dispatch, line editing and its
 * exact terminal output, history, tab completion, help, the ways a shell ends, hang-up with data
 * still pending, notifications and the line-length limit. Several also check that the heap returns
 * to its starting size.
 */
#include <gtest/gtest.h>

#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "cli/cli.h"
#include "cli/shell/cli_shell.h"
#include "cli_test_support.h"
#include "mirt/core/kernel.h"
#include "mirt/core/memmgr.h"
#include "mirt/core/stdio.h"
#include "mirt/core/thread.h"

namespace {

using cli_test::ShellTerminal;

// Every prompt follows a CR LF; with a custom prompt its text comes before ">: ".
const std::string kPrompt = "\r\n>: ";
const std::string kUp = "\x1b[A", kDown = "\x1b[B", kRight = "\x1b[C", kLeft = "\x1b[D";
const std::string kHome = "\x1b[H", kEnd = "\x1b[F";
const std::string kCtrlLeft = "\x1b[1;5D", kCtrlRight = "\x1b[1;5C";

// echo_args prints this, so a test can tell a command that ran in its own thread, named after the
// command, from one run on the shell's thread.
const char* current_thread_name() {
    return mirt_thread_get_name(mirt_thread_get_current_id());
}

void echo_args(PipeSide*, MirtString* args, void*) {
    mirt_printf("[%s]@%s\r\n", mirt_string_get_cstr(args), current_thread_name());
}

void print_name(PipeSide*, MirtString*, void* context) {
    mirt_printf("ran %s\r\n", static_cast<const char*>(context));
}

void read_line(PipeSide*, MirtString*, void*) {
    std::string line;
    // Reads stdin up to EOF or a carriage return, so a line typed after the command name reaches
    // the command rather than the shell.
    for (int c = mirt_getchar(); c != EOF && c != '\r'; c = mirt_getchar()) line.push_back((char)c);
    mirt_printf("got:%s\r\n", line.c_str());
}

void wait_etx(PipeSide* pipe, MirtString*, void*) {
    mirt_printf("waiting\r\n");
    // The flush gets "waiting" to the test before polling starts, so the test knows when to send
    // Ctrl-C; polling repeats every 5 ms.
    mirt_flush();
    while (!cli_is_pipe_broken_or_is_etx_next_char(pipe)) mirt_delay_ms(5);
    mirt_printf("stopped\r\n");
}

void raw_pipe(PipeSide* pipe, MirtString*, void*) {
    // Reports whether a stdout callback is attached; with CliCommandFlagDontAttachStdio the test
    // expects "raw ok".
    const char* text = mirt_thread_get_stdout_callback() ? "raw stdio\r\n" : "raw ok\r\n";
    pipe_send(pipe, text, strlen(text));
}

class CliShellTest : public testing::Test {
protected:
    void SetUp() override {
        cli_test::start_runtime();
        registry_ = cli_registry_alloc();
        cli_registry_add_command(registry_, "echo_args", CliCommandFlagDefault, echo_args, nullptr);
        cli_registry_add_command(registry_, "inline_args", CliCommandFlagUseShellThread, echo_args,
                                 nullptr);
        cli_registry_add_command(registry_, "read_line", CliCommandFlagDefault, read_line, nullptr);
        cli_registry_add_command(registry_, "wait_etx", CliCommandFlagDefault, wait_etx, nullptr);
        cli_registry_add_command(registry_, "raw_pipe", CliCommandFlagDontAttachStdio, raw_pipe,
                                 nullptr);
        // n1 to n7 share the prefix "n" for the list navigation test, and status_lights and
        // storage share "st" for the two-match listing.
        for (const char* name :
             {"uptime", "status_lights", "storage", "n1", "n2", "n3", "n4", "n5", "n6", "n7"}) {
            // The name itself is the context; these string literals outlive the registry.
            cli_registry_add_command(registry_, name, CliCommandFlagDefault, print_name,
                                     const_cast<char*>(name));
        }
    }
    void TearDown() override { cli_registry_free(registry_); }

    // A fresh shell past its greeting.
    std::unique_ptr<ShellTerminal> open(const char* prompt = nullptr) {
        auto terminal = std::make_unique<ShellTerminal>(registry_, prompt);
        terminal->expect("Hello from the test\r\n");
        // Consumes the greeting and the first prompt, so each test starts with nothing pending.
        terminal->expect(prompt ? std::string("\r\n") + prompt + ">: " : kPrompt);
        return terminal;
    }

    CliRegistry* registry_ = nullptr;
};

TEST_F(CliShellTest, RunsCommandsInlineOrInTheirOwnThread) {
    auto terminal = open();
    const struct {
        const char* keys;
        const char* output;
    } cases[] = {
        {"echo_args  one two \r", "\r\n[ one two]@echo_args\r\n"},
        {"echo_args\r", "\r\n[]@echo_args\r\n"},
        {"inline_args x y\r", "\r\n[x y]@CliShell\r\n"},
        {"nosuch arg\r", "\r\n\033[31mcould not find command `nosuch`, try `help`\033[0m"},
        {"raw_pipe\r", "\r\nraw ok\r\n"},
        {"   \r", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.keys);
        terminal->send(c.keys);
        // Taking output up to the next prompt keeps each row from seeing the previous one's text.
        // The blank-line row expects the empty string, which find always locates.
        const std::string out = terminal->expect(kPrompt);
        EXPECT_NE(out.find(c.output), std::string::npos) << testing::PrintToString(out);
    }
}

TEST_F(CliShellTest, PromptTextComesFromTheShell) {
    auto terminal = open("dev");
    terminal->send("\x03");
    // Ctrl-C echoes ^C and opens a new prompt that carries the custom text.
    terminal->expect("^C\r\ndev>: ");
}

TEST_F(CliShellTest, LineEditingKeysChangeWhatRuns) {
    const struct {
        const char* name;
        std::string keys;
        const char* args;
    } cases[] = {
        {"insert inside", "echo_args abc" + kLeft + kLeft + "X", "aXbc"},
        {"insert at home", "cho_args q" + kHome + "e", "q"},
        {"end after home", "echo_args abc" + kHome + kEnd + "d", "abcd"},
        {"backspace", "echo_args abc\x7f", "ab"},
        {"backspace key 8", "echo_args abc\x08\x08", "a"},
        {"backspace inside", "echo_args abc" + kLeft + "\x7f", "ac"},
        {"ctrl w deletes the word", "echo_args foo bar\x17", "foo"},
        {"ctrl w after spaces deletes spaces", "echo_args foo bar  \x17", "foo bar"},
        {"ctrl w with punctuation", "echo_args foo/bar\x17", "foo/"},
        {"ctrl left", "echo_args foo bar" + kCtrlLeft + "X", "foo Xbar"},
        {"ctrl right twice", "echo_args foo" + kHome + kCtrlRight + kCtrlRight + "Y", "Yfoo"},
        {"left at start stays", kLeft + kLeft + "echo_args z", "z"},
        {"right at end stays", "echo_args z" + kRight + kRight + "w", "zw"},
        {"ctrl c discards",
         "echo_args lost\x03"
         "echo_args kept",
         "kept"},
        {"ctrl l keeps the line", "echo_args q\x0c", "q"},
        {"alt keys and unknown sequences are ignored", "echo_args \x1bq\x1b[Zok", "ok"},
        {"control bytes without action are ignored", "echo_args a\x01\x1f\nb", "ab"},
    };
    // One shell serves every row: each row ends with Enter and its prompt is consumed, so no
    // edited line carries over.
    auto terminal = open();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        terminal->send(c.keys + "\r");
        // Output is taken up to the command's thread tag, and the bracketed arguments are searched
        // within that text.
        const std::string out = terminal->expect("@echo_args\r\n");
        EXPECT_NE(out.find(std::string("[") + c.args + "]"), std::string::npos)
            << testing::PrintToString(out);
        terminal->expect(kPrompt);
    }
}

TEST_F(CliShellTest, EditingPrintsTerminalSequences) {
    const struct {
        const char* name;
        std::string keys;
        std::string output;
    } cases[] = {
        {"bell at column 0", "\x7f", "\a"},
        {"insert mode inside", "ab" + kLeft + "X", "ab\033[1D\033[4hX\033[4l"},
        {"delete inside", "abc" + kLeft + kLeft + "\x7f",
         "abc\033[1D\033[1D\033[1Dbc\033[0K\033[2D"},
        {"home and end", "abc" + kHome + kEnd, "abc\033[4G\033[7G"},
        {"right only when it moves", "a" + kRight + kLeft + kLeft, "a\033[1D"},
        {"ctrl w", "ab cd\x17", "ab cd\033[7G\033[0K\033[7G"},
        {"ctrl l", "ab\x0c", "ab\033[2J\033[3J\033[1;1H>: ab\033[6G"},
        {"ctrl c", "ab\x03", "ab^C\r\n>: "},
    };
    // A fresh shell for each row, because drain compares the whole output exactly and any leftover
    // line would change it.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto terminal = open();
        terminal->send(c.keys);
        EXPECT_EQ(terminal->drain(150), c.output);
    }
}

TEST_F(CliShellTest, HistoryRecallsWithoutDuplicatesAndKeepsNine) {
    auto terminal = open();
    // Three commands, but the repeated one leaves only two distinct entries, as the third Up
    // shows.
    for (const char* line : {"echo_args 1\r", "echo_args 2\r", "echo_args 1\r"}) {
        terminal->send(line);
        terminal->expect(kPrompt);
    }
    terminal->send(kUp);
    // Recalling an entry redraws the prompt and the entry from column 1 and clears whatever
    // followed.
    EXPECT_EQ(terminal->drain(100), "\033[1G>: echo_args 1\033[0K");
    terminal->send(kUp);
    EXPECT_EQ(terminal->drain(100), "\033[1G>: echo_args 2\033[0K");
    terminal->send(kUp);  // only two entries: nothing older
    EXPECT_EQ(terminal->drain(100), "");
    terminal->send(kDown);
    EXPECT_EQ(terminal->drain(100), "\033[1G>: echo_args 1\033[0K");
    // Down has returned to entry 1. Up then shows "echo_args 2", and typing x edits a copy, so
    // "2x" runs while the stored "2" survives.
    terminal->send(kUp + "x\r");  // editing a browsed entry edits a copy
    terminal->expect("[2x]@echo_args");
    terminal->expect(kPrompt);
    terminal->send(kUp + kUp + kUp + "\r");  // 2x, 1, then 2
    terminal->expect("[2]@echo_args");
    terminal->expect(kPrompt);

    // Twelve more commands overflow the ten slots. Slot 0 holds the edited line, so nine previous
    // commands remain: h12 back to h4.
    for (int i = 1; i <= 12; i++) {
        terminal->send("echo_args h" + std::to_string(i) + "\r");
        terminal->expect(kPrompt);
    }
    // Twelve presses are more than the entries; surplus Up presses are ignored, as seen above, so
    // browsing stops at the oldest.
    for (int i = 0; i < 12; i++) terminal->send(kUp);
    terminal->send("\r");
    // Nine previous commands remain: the oldest reachable one is h4.
    terminal->expect("[h4]@echo_args");
}

TEST_F(CliShellTest, TabCompletesCommandNames) {
    auto terminal = open();
    terminal->send("upt\t");
    // A single match replaces the typed word in place and moves the cursor past the completion.
    EXPECT_EQ(terminal->drain(100), "upt\033[4Guptime\033[0K\033[10G");
    terminal->send("\r");
    terminal->expect("ran uptime");
    terminal->expect(kPrompt);

    terminal->send("st\t");
    // Two matches print a list under the line with the first entry highlighted, and each name is
    // padded to a 30-column cell (13 + 17 and 7 + 23). The cursor then goes back up to the typed
    // text.
    EXPECT_EQ(terminal->drain(100), "st\n\r\033[7m" + std::string("status_lights") +
                                        std::string(17, ' ') + "\033[0mstorage" +
                                        std::string(23, ' ') + "\033[0J\033[1A\033[6G");
    // Right moves the highlight to storage, the first Enter copies it into the line, and the
    // second Enter runs it.
    terminal->send(kRight + "\r");  // highlight storage, take it
    terminal->drain(100);
    terminal->send("\r");
    terminal->expect("ran storage");
    terminal->expect(kPrompt);

    terminal->send("storage \t");  // arguments are not completed
    EXPECT_EQ(terminal->drain(100), "storage ");
    terminal->send("\x03");
    terminal->expect(kPrompt);

    terminal->send("zz\t");
    // No command starts with "zz", so the shell reports in red instead of listing anything.
    EXPECT_NE(terminal->drain(100).find("\033[31mno completions\033[0m"), std::string::npos);
    terminal->send("\x03");
    terminal->expect(kPrompt);

    terminal->send("e\t");  // echo_args and exit
    terminal->drain(100);
    terminal->send("\x1b");  // a lone Esc after the time-out closes the list
    // Closing the list leaves the line as typed, so Enter then tries to run the command "e".
    EXPECT_EQ(terminal->drain(100), "\033[5G\033[0J\033[5G");
    terminal->send("\r");
    terminal->expect("could not find command `e`");
}

TEST_F(CliShellTest, CompletionListNavigation) {
    // n1..n7 stand in three columns: [n1 n2 n3] [n4 n5 n6] [n7].
    const struct {
        const char* name;
        std::string keys;
        const char* chosen;
    } cases[] = {
        {"first by default", "", "n1"},
        {"tab moves right", "\t", "n2"},
        {"down a column", kDown, "n4"},
        {"down past the column end goes to the next column", kDown + kDown + kDown, "n2"},
        {"down from the last column wraps to the first", kRight + kRight + kDown + kDown, "n1"},
        {"up from the first row goes to the previous column", kRight + kUp, "n7"},
        {"up from the first column goes to the last", kUp, "n6"},
        {"left from the first wraps to the last", kLeft, "n7"},
        {"right from the last wraps to the first", kLeft + kRight, "n1"},
    };
    auto terminal = open();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Tab after "n" opens the list, the row's keys move the highlight, and Enter takes it into
        // the line. Drained output is discarded before the second Enter runs the chosen command.
        terminal->send("n\t" + c.keys + "\r");
        terminal->drain(50);
        terminal->send("\r");
        terminal->expect(std::string("ran ") + c.chosen);
        terminal->expect(kPrompt);
    }
}

TEST_F(CliShellTest, CommandsReadInputAndStopOnCtrlC) {
    auto terminal = open();
    terminal->send("read_line\r");
    // Sent while read_line is running, so the line arrives as the command's input instead of a new
    // shell command.
    terminal->send("hello there\r");
    terminal->expect("got:hello there\r\n");
    terminal->expect(kPrompt);

    terminal->send("wait_etx\r");
    terminal->expect("waiting\r\n");
    // While a command runs, Ctrl-C reaches it through the pipe; wait_etx sees the ETX and returns
    // to the shell.
    terminal->send("\x03");
    terminal->expect("stopped\r\n");
    terminal->expect(kPrompt);
}

TEST_F(CliShellTest, HelpListsBothRegistries) {
    auto terminal = open();
    terminal->send("help\r");
    const std::string out = terminal->expect(kPrompt);
    EXPECT_NE(out.find("Available commands:\r\n\033[32m"), std::string::npos);
    for (const char* name : {"echo_args", "uptime", "help", "?", "exit"}) {
        EXPECT_NE(out.find(name), std::string::npos) << name;
    }
    const size_t columns = out.find("n1");
    ASSERT_NE(columns, std::string::npos);
    // Help lays names out in the same 30-column cells as the completion list.
    EXPECT_EQ(out.substr(columns, 30), "n1" + std::string(28, ' '));
    // "?" is accepted as another name for help.
    terminal->send("?\r");
    EXPECT_NE(terminal->expect(kPrompt).find("Available commands:"), std::string::npos);
}

TEST_F(CliShellTest, ShellEndsOnExitCtrlDAndHangUp) {
    // Three shells end in three different ways, and all of them must give back every heap byte.
    const size_t heap_before = memmgr_get_free_heap();
    {
        auto terminal = open();
        terminal->send("exit\r");
        terminal->join();
        // exit ends the shell without printing a new prompt, so only its echo remains.
        EXPECT_EQ(terminal->drain(50), "exit\r\n");  // no new prompt
    }
    {
        auto terminal = open();
        terminal->send("ab\x04");
        terminal->join();
        // Ctrl-D ends the shell even with text on the line; the text does not run.
        EXPECT_EQ(terminal->drain(50), "ab^D");
    }
    {
        auto terminal = open();
        terminal->send("wait_etx\r");
        terminal->expect("waiting");
        terminal->hang_up();  // the command sees the broken pipe, then the shell ends
        terminal->join();
    }
    EXPECT_EQ(memmgr_get_free_heap(), heap_before);
}

// The arguments each run of `remember` saw; the shell's output cannot be read once the peer is
// gone, so the command leaves its trace here.
struct Remembered {
    // Guarded because the command appends on the shell's thread while the test reads the list.
    std::mutex mutex;
    std::vector<std::string> args;
};

void remember_args(PipeSide*, MirtString* args, void* context) {
    auto* seen = static_cast<Remembered*>(context);
    std::lock_guard<std::mutex> lock(seen->mutex);
    seen->args.emplace_back(mirt_string_get_cstr(args));
}

TEST_F(CliShellTest, InputSentBeforeHangUpIsStillHandled) {
    Remembered seen;
    // Added after SetUp, so TearDown frees it together with the rest of the registry.
    cli_registry_add_command(registry_, "remember", CliCommandFlagUseShellThread, remember_args,
                             &seen);
    auto terminal = open();
    terminal->send("remember first\r");
    terminal->expect(kPrompt);
    // Two lines that are still in the pipe when the peer goes away.
    terminal->send("remember last words\rremember after that\r");
    // The hang-up follows the send at once; the expected list shows that both lines already in the
    // pipe still run.
    terminal->hang_up();
    terminal->join();
    // Read under the same mutex the command used to append.
    std::lock_guard<std::mutex> lock(seen.mutex);
    EXPECT_EQ(seen.args, (std::vector<std::string>{"first", "last words", "after that"}));
}

// A peer that leaves while the shell's output is full (nobody read it) and its input still
// holds a long run of typed characters: the shell handles what arrived, every echo going
// nowhere, and ends long before it would if each echo waited for room.
TEST_F(CliShellTest, ShellWhosePeerLeftWithOutputAndInputPendingEnds) {
    auto terminal = open();
    // The shell echoes until the output buffer is full and blocks on the next echo; the rest
    // waits in its input buffer. Both fit, so the typist ends.
    std::thread typist([&] {
        // 1948 bytes: about 1024 echoes fill this side's receive buffer, and the rest fit in the
        // shell's input buffer, so the send can return without anyone reading.
        terminal->send_unchecked(std::string(2 * cli_test::ShellTerminal::kCapacity - 100, 'k'));
    });
    // Waiting for a full buffer without reading leaves the shell blocked in an echo when the peer
    // leaves.
    EXPECT_TRUE(terminal->wait_until_output_full(5000));
    typist.join();
    terminal->hang_up();
    // Joined on another thread, so a shell that keeps waiting fails the bounded wait instead of
    // hanging the test.
    auto joined = std::async(std::launch::async, [&] { terminal->join(); });
    // Each of up to 1024 pending echoes would otherwise wait 100 ms.
    EXPECT_EQ(joined.wait_for(std::chrono::seconds(10)), std::future_status::ready);
}

TEST_F(CliShellTest, NotificationsPrintAboveTheLine) {
    auto terminal = open();
    terminal->send("abc");
    terminal->expect("abc");
    std::thread notifier([&] {
        MirtString* text = mirt_string_alloc_set_str("line1\r\nline2");
        // Printed from a thread other than the shell's, as a notification source would be.
        cli_shell_notification_print(terminal->shell(), text);
        mirt_string_free(text);
    });
    notifier.join();  // returns only after the shell printed it
    // The edited line is cleared, and each text line is printed with its own tag. The prompt and
    // "abc" are then redrawn, with the cursor at column 7: 3 prompt characters plus 3 typed
    // characters, plus one.
    EXPECT_EQ(terminal->drain(50),
              "\033[1G\033[96m[notification]\033[0m line1\033[0m\033[0K\r\n"
              "\033[96m[notification]\033[0m line2\033[0m\033[0K\r\n\033[1G>: abc\033[0K\033[7G");
}

}  // namespace

namespace {

TEST_F(CliShellTest, OverlongLineIsCutAtTheLimitWithABell) {
    auto terminal = open();
    const std::string head = "echo_args ";
    // The echo comes back while the line goes in: send from another thread.
    std::thread sender([&] { terminal->send(head + std::string(5000, 'x')); });
    // 5000 + 10 - 4096 = 914 bells, one for each dropped character, after 4086 echoed x's that fit
    // behind the 10-character head.
    const std::string echo = terminal->expect(std::string(5000 + head.size() - 4096, '\a'));
    sender.join();
    EXPECT_EQ(echo, head + std::string(4096 - head.size(), 'x') +
                        std::string(5000 + head.size() - 4096, '\a'));
    terminal->send("\r");
    const std::string out = terminal->expect("@echo_args\r\n");
    // The command receives only the characters that were kept.
    EXPECT_NE(out.find("[" + std::string(4096 - head.size(), 'x') + "]"), std::string::npos);
}

}  // namespace

namespace {

TEST_F(CliShellTest, ShellOnABrokenPipeEndsAtOnceAndStillFreesThePipe) {
    const size_t heap_before = memmgr_get_free_heap();
    PipeSideBundle pipe = pipe_alloc(1024, 1);
    // The client side is freed before the shell exists, so the shell starts on a pipe that is
    // already broken.
    pipe_free(pipe.alices_side);
    CliShell* shell =
        cli_shell_alloc(cli_test::test_motd, nullptr, pipe.bobs_side, registry_, nullptr);
    // The shell frees its own pipe side when it ends; the test never frees bobs_side, and the heap
    // check shows it was released.
    cli_shell_free_pipe_on_exit(shell);
    cli_shell_start(shell);
    cli_shell_join(shell);
    cli_shell_free(shell);
    EXPECT_EQ(memmgr_get_free_heap(), heap_before);
}

}  // namespace
