/*
 * Exercises the command registry and the argument helpers of the CLI library. The registry test
 * adds, replaces and deletes commands and reads the list back under the registry lock, checking
 * the order, the stored fields and that freeing gives back every heap byte. A death test checks
 * that each kind of misuse trips mirt_check. Table tests cover the integer and word readers, which
 * consume from the front of an argument string. Two helpers are observed through a firmware
 * thread's stdout and through a pipe.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli/cli.h"
#include "cli_test_support.h"
#include "mirt/core/memmgr.h"
#include "mirt/core/thread.h"

namespace {

// Two distinct callbacks, so a replaced entry can be told apart from the original by its function
// pointer.
void noop_command(PipeSide*, MirtString*, void*) {}
void other_command(PipeSide*, MirtString*, void*) {}

// Copies the names while holding the registry lock, because the command array is read straight
// from the registry; the returned copies stay valid after unlocking.
std::vector<std::string> names_of(CliRegistry* registry) {
    std::vector<std::string> names;
    cli_registry_lock(registry);
    CliRegistryCommands* commands = cli_registry_get_commands(registry);
    for (size_t i = 0; i < commands->count; i++) {
        names.emplace_back(mirt_string_get_cstr(commands->items[i].name));
    }
    cli_registry_unlock(registry);
    return names;
}

// When the caller does not want the entry, a local is filled instead, so the lookup always has
// somewhere to write. The key string is freed whether or not the name was found.
bool has(CliRegistry* registry, const char* name, CliRegistryCommand* out = nullptr) {
    CliRegistryCommand command;
    MirtString* key = mirt_string_alloc_set_str(name);
    const bool found = cli_registry_get_command(registry, key, out ? out : &command);
    mirt_string_free(key);
    return found;
}

TEST(CliRegistry, KeepsNamesSortedReplacesAndDeletes) {
    // The free heap is measured before the registry exists and compared after it is freed, so a
    // leak in add, replace, delete or growth fails the test.
    const size_t heap_before = memmgr_get_free_heap();
    CliRegistry* registry = cli_registry_alloc();
    // Added out of order; the expected list shows the registry keeps names sorted, with "free"
    // placed before "free_blocks".
    for (const char* name : {"uptime", "echo", "top", "free", "free_blocks", "date"}) {
        cli_registry_add_command(registry, name, CliCommandFlagDefault, noop_command, nullptr);
    }
    EXPECT_EQ(names_of(registry),
              (std::vector<std::string>{"date", "echo", "free", "free_blocks", "top", "uptime"}));

    CliRegistryCommand command;
    ASSERT_TRUE(has(registry, "top", &command));
    // A command added without a stack depth is expected to get 4096.
    EXPECT_EQ(command.stack_depth, 4096u);
    EXPECT_EQ(command.execute_callback, &noop_command);

    int marker = 0;
    // Re-adding an existing name replaces its callback, context, flags and stack depth in place;
    // the count stays at six.
    cli_registry_add_command_ex(registry, "top", CliCommandFlagParallelSafe, other_command, &marker,
                                2048);
    ASSERT_TRUE(has(registry, "top", &command));
    EXPECT_EQ(command.execute_callback, &other_command);
    EXPECT_EQ(command.context, &marker);
    EXPECT_EQ(command.flags, CliCommandFlagParallelSafe);
    EXPECT_EQ(command.stack_depth, 2048u);
    EXPECT_EQ(names_of(registry).size(), 6u);

    cli_registry_add_command(registry, "factory_reset", CliCommandFlagDefault, noop_command,
                             nullptr);
    // Deletion trims the name and turns spaces into underscores; absent names are ignored.
    cli_registry_delete_command(registry, "  factory reset \r\n");
    cli_registry_delete_command(registry, "free");
    cli_registry_delete_command(registry, "absent");
    EXPECT_EQ(names_of(registry),
              (std::vector<std::string>{"date", "echo", "free_blocks", "top", "uptime"}));
    // Lookups are exact: a prefix of a stored name finds nothing.
    EXPECT_FALSE(has(registry, "fre"));
    EXPECT_FALSE(has(registry, ""));

    // Many commands: growth keeps the order.
    for (int i = 40; i > 0; i--) {
        // Inserted from cmd40 down to cmd1, so each insert lands before the previous one. The 5
        // remaining names plus 40 new ones make 45, and the list must still be sorted after the
        // array grows.
        cli_registry_add_command(registry, ("cmd" + std::to_string(i)).c_str(),
                                 CliCommandFlagDefault, noop_command, nullptr);
    }
    std::vector<std::string> names = names_of(registry);
    EXPECT_EQ(names.size(), 45u);
    EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));
    cli_registry_free(registry);
    EXPECT_EQ(memmgr_get_free_heap(), heap_before);
}

TEST(CliRegistryDeathTest, MisuseCrashes) {
    // The threadsafe style re-executes the test binary for each death check, which keeps threads
    // the runtime may have started out of the forked child.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const struct {
        const char* name;
        void (*misuse)(CliRegistry*);
    } cases[] = {
        {"null name",
         [](CliRegistry* r) {
             cli_registry_add_command(r, nullptr, CliCommandFlagDefault, noop_command, nullptr);
         }},
        {"null callback",
         [](CliRegistry* r) {
             cli_registry_add_command(r, "x", CliCommandFlagDefault, nullptr, nullptr);
         }},
        {"space in name",
         [](CliRegistry* r) {
             cli_registry_add_command(r, "two words", CliCommandFlagDefault, noop_command, nullptr);
         }},
        {"shell thread without stdio",
         [](CliRegistry* r) {
             cli_registry_add_command(r, "x",
                                      static_cast<CliCommandFlag>(CliCommandFlagUseShellThread |
                                                                  CliCommandFlagDontAttachStdio),
                                      noop_command, nullptr);
         }},
        {"null registry",
         [](CliRegistry*) {
             cli_registry_add_command(nullptr, "x", CliCommandFlagDefault, noop_command, nullptr);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The registry is allocated inside the death statement, so it exists only in the child
        // process that is expected to die.
        EXPECT_DEATH(
            {
                CliRegistry* registry = cli_registry_alloc();
                c.misuse(registry);
            },
            "mirt_check failed");
    }
}

struct IntCase {
    const char* args;
    bool ok;
    int32_t value;
    const char* rest;
};

TEST(CliArgs, ReadIntTable) {
    // Each row gives the input, whether a leading int32 is accepted, the value and what remains.
    // Out-of-range values, trailing letters, empty input and a leading space all fail and leave
    // the string as it was.
    const IntCase cases[] = {
        {"1000", true, 1000, ""},
        {"-42 more words", true, -42, "more words"},
        {"0   \t tail \r\n", true, 0, "tail"},
        {"2147483647", true, INT32_MAX, ""},
        {"-2147483648", true, INT32_MIN, ""},
        {"2147483648", false, 0, "2147483648"},
        {"12abc", false, 0, "12abc"},
        {"abc", false, 0, "abc"},
        {"", false, 0, ""},
        {" 5", false, 0, " 5"},
    };
    for (const IntCase& c : cases) {
        SCOPED_TRACE(c.args);
        MirtString* args = mirt_string_alloc_set_str(c.args);
        // Preset to 7 so the check can see that a failed read leaves the output untouched.
        int32_t value = 7;
        EXPECT_EQ(args_read_int_and_trim(args, &value), c.ok);
        EXPECT_EQ(value, c.ok ? c.value : 7);
        EXPECT_STREQ(mirt_string_get_cstr(args), c.rest);
        mirt_string_free(args);
    }
}

struct WordCase {
    const char* args;
    bool quoted_reader;
    bool ok;
    const char* word;
    const char* rest;
};

TEST(CliArgs, ReadWordsPlainAndQuoted) {
    // The plain reader splits at the first space even inside quotes. The quoted reader takes a
    // quoted word whole without its quotes, and without a closing quote it falls back to a plain
    // split.
    const WordCase cases[] = {
        {"show /ext/a.bin", false, true, "show", "/ext/a.bin"},
        {"single", false, true, "single", ""},
        {"", false, false, "", ""},
        {"\"with space\" rest", false, true, "\"with", "space\" rest"},
        {"\"with space\" rest", true, true, "with space", "rest"},
        {"\"\" rest", true, true, "", "rest"},
        {"\"unterminated word", true, true, "\"unterminated", "word"},
        {"plain word", true, true, "plain", "word"},
    };
    for (const WordCase& c : cases) {
        SCOPED_TRACE(c.args);
        MirtString* args = mirt_string_alloc_set_str(c.args);
        MirtString* word = mirt_string_alloc();
        const bool ok = c.quoted_reader ? args_read_probably_quoted_string_and_trim(args, word)
                                        : args_read_string_and_trim(args, word);
        EXPECT_EQ(ok, c.ok);
        EXPECT_STREQ(mirt_string_get_cstr(word), c.word);
        EXPECT_STREQ(mirt_string_get_cstr(args), c.rest);
        mirt_string_free(word);
        mirt_string_free(args);
    }
    MirtString* args = mirt_string_alloc_set_str("abc def");
    // The first word's length runs up to the first space, or over the whole string when there is
    // none.
    EXPECT_EQ(args_get_first_word_length(args), 3u);
    mirt_string_set_str(args, "abcdef");
    EXPECT_EQ(args_get_first_word_length(args), 6u);
    mirt_string_free(args);
}

// Runs `body` in a firmware thread whose stdout is collected.
std::string output_of(void (*body)()) {
    // The body runs in a firmware thread because the stdout callback is set per thread.
    cli_test::start_runtime();
    struct Run {
        void (*body)();
        std::string out;
    } run{body, {}};
    // The callback appends to run.out, which lives on this stack; join happens before the return,
    // so the thread never outlives it.
    MirtThread* thread = mirt_thread_alloc_ex(
        "printer", 4096,
        [](void* context) -> int32_t {
            Run* r = static_cast<Run*>(context);
            mirt_thread_set_stdout_callback(
                [](const char* data, size_t size, void* c) {
                    static_cast<Run*>(c)->out.append(data, size);
                },
                r);
            r->body();
            // Flushed while the callback is still installed, so buffered text reaches run.out
            // before the thread ends.
            mirt_thread_stdout_flush();
            return 0;
        },
        &run);
    mirt_thread_start(thread);
    mirt_thread_join(thread);
    mirt_thread_free(thread);
    return run.out;
}

TEST(CliHelpers, PrintUsage) {
    EXPECT_EQ(output_of([] { cli_print_usage("sysctl debug", "<1|0>", "7"); }),
              "sysctl debug: illegal option -- 7\r\nusage: sysctl debug <1|0>");
}

TEST(CliHelpers, EtxPollConsumesOneByteAndSeesBrokenPipe) {
    cli_test::start_runtime();
    // A 16-byte pipe; the test drives one side and polls the other.
    PipeSideBundle pipe = pipe_alloc(16, 1);
    EXPECT_FALSE(cli_is_pipe_broken_or_is_etx_next_char(pipe.bobs_side));  // nothing waiting
    pipe_send(pipe.alices_side, "a\x03z", 3);
    EXPECT_FALSE(cli_is_pipe_broken_or_is_etx_next_char(pipe.bobs_side));  // 'a' consumed
    EXPECT_TRUE(cli_is_pipe_broken_or_is_etx_next_char(pipe.bobs_side));   // ETX
    // Each call consumed exactly one byte, 'a' then ETX, so 'z' is still waiting.
    EXPECT_EQ(pipe_bytes_available(pipe.bobs_side), 1u);
    pipe_free(pipe.alices_side);
    // Once the peer side is freed, the call reports true even though 'z' is still pending.
    EXPECT_TRUE(cli_is_pipe_broken_or_is_etx_next_char(pipe.bobs_side));
    pipe_free(pipe.bobs_side);
}

}  // namespace
