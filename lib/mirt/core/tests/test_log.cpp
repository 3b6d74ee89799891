/*
 * Tests the logging core through its public calls, comparing the exact bytes that reach a
 * registered handler. Each fixture test starts from mirt_log_init and registers a Sink, whose
 * callback collects everything written; take() then returns and clears it, so every check sees
 * only the output of the step before it. Covered are level names and filtering, the line layout of
 * tick, colour, level letter and tag, handler identity and delivery order, raw number output, the
 * standard error fallback, logging from inside a handler, concurrent writers, interrupt context
 * and misuse that ends the process with exit code 3.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <future>
#include <mutex>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "mirt/core/kernel.h"
#include "mirt/core/log.h"

namespace {

// Collects everything the log sends to it.
struct Sink {
    // Guards bytes and chunks, because the log calls callback from several threads at once in
    // LinesFromThreadsStayWhole.
    std::mutex mutex;
    std::string bytes;
    std::vector<std::string> chunks;

    // Matches the MirtLogHandler callback shape; context is the Sink that handler() put next to
    // this function.
    static void callback(const uint8_t* data, size_t size, void* context) {
        auto* sink = static_cast<Sink*>(context);
        std::lock_guard<std::mutex> lock(sink->mutex);
        sink->bytes.append(reinterpret_cast<const char*>(data), size);
        sink->chunks.emplace_back(reinterpret_cast<const char*>(data), size);
    }
    // Builds the same callback and this pair each time, so a later
    // mirt_log_remove_handler(sink_.handler()) finds the registered handler: identity is callback
    // plus context, as HandlersAreAddedOnceAndRemovedOnce shows.
    MirtLogHandler handler() { return {callback, this}; }
    // Swapping with an empty string hands over all collected bytes and leaves the sink empty in
    // one step under the lock.
    std::string take() {
        std::lock_guard<std::mutex> lock(mutex);
        std::string result;
        result.swap(bytes);
        chunks.clear();
        return result;
    }
};

class Log : public testing::Test {
protected:
    // mirt_log_init first drops handlers and level from any earlier test, so sink_ is the only
    // handler; ASSERT stops the test if registration fails.
    void SetUp() override {
        mirt_log_init();
        ASSERT_TRUE(mirt_log_add_handler(sink_.handler()));
    }
    // Reinitialising removes sink_, which is destroyed with the fixture, from the handler list.
    void TearDown() override { mirt_log_init(); }

    Sink sink_;
};

struct LevelRow {
    MirtLogLevel level;
    const char* name;
    const char* letter;
    const char* colour;
};
// Rows use ANSI colour escapes; Default and None print a blank letter and the reset code.
// Iteration order doubles as the level order the filtering test compares against.
const LevelRow LEVELS[] = {
    {MirtLogLevelDefault, "default", " ", "\033[0m"},
    {MirtLogLevelNone, "none", " ", "\033[0m"},
    {MirtLogLevelError, "error", "E", "\033[0;31m"},
    {MirtLogLevelWarn, "warn", "W", "\033[0;33m"},
    {MirtLogLevelInfo, "info", "I", "\033[0;32m"},
    {MirtLogLevelDebug, "debug", "D", "\033[0;34m"},
    {MirtLogLevelTrace, "trace", "T", "\033[0;35m"},
};

// Every level converts to its name and back again to the same value.
TEST_F(Log, LevelNamesBothWays) {
    for (const LevelRow& row : LEVELS) {
        const char* name = nullptr;
        ASSERT_TRUE(mirt_log_level_to_string(row.level, &name));
        EXPECT_STREQ(name, row.name);
        MirtLogLevel level = MirtLogLevelTrace;
        ASSERT_TRUE(mirt_log_level_from_string(row.name, &level)) << row.name;
        EXPECT_EQ(level, row.level);
    }
    const char* name = nullptr;
    // A value outside the known levels has no name and the call reports failure.
    EXPECT_FALSE(mirt_log_level_to_string(static_cast<MirtLogLevel>(7), &name));
    // Matching is exact and case-sensitive: capitals, a longer word, the empty string and a
    // leading space all fail, and the output stays at its Trace sentinel.
    for (const char* unknown : {"WARN", "Warn", "warning", "", " info"}) {
        MirtLogLevel level = MirtLogLevelTrace;
        EXPECT_FALSE(mirt_log_level_from_string(unknown, &level)) << unknown;
        EXPECT_EQ(level, MirtLogLevelTrace) << unknown;
    }
}

// After init the level reads Info; setting Default also reads back Info, so Default is resolved
// when set, while None is kept as given.
TEST_F(Log, LevelSettingAndDefault) {
    EXPECT_EQ(mirt_log_get_level(), MirtLogLevelInfo);
    mirt_log_set_level(MirtLogLevelTrace);
    EXPECT_EQ(mirt_log_get_level(), MirtLogLevelTrace);
    mirt_log_set_level(MirtLogLevelDefault);
    EXPECT_EQ(mirt_log_get_level(), MirtLogLevelInfo);
    mirt_log_set_level(MirtLogLevelNone);
    EXPECT_EQ(mirt_log_get_level(), MirtLogLevelNone);
}

// A line is printed exactly when its level is at or below the current one, with the level's
// letter and colour.
TEST_F(Log, LinesAreFilteredAndFormattedByLevel) {
    for (const LevelRow& current : LEVELS) {
        mirt_log_set_level(current.level);
        // The effective level is compared instead of current.level, because Default reads back as
        // Info.
        MirtLogLevel effective = mirt_log_get_level();
        for (const LevelRow& line : LEVELS) {
            SCOPED_TRACE(std::string(current.name) + " / " + line.name);
            // before and after bracket the tick that the line prints first.
            uint32_t before = mirt_get_tick();
            mirt_log_print_format(line.level, "Tag", "value %d of %s", 5, "five");
            uint32_t after = mirt_get_tick();
            std::string bytes = sink_.take();
            // A line is suppressed when its enum value is greater than the effective level, e.g. a
            // Debug line under Info yields no bytes at all.
            if (line.level > effective) {
                EXPECT_EQ(bytes, "");
                continue;
            }
            size_t space = bytes.find(' ');
            ASSERT_NE(space, std::string::npos) << bytes;
            // The tick is the decimal number up to the first space.
            unsigned long tick = std::stoul(bytes.substr(0, space));
            EXPECT_GE(tick, before);
            EXPECT_LE(tick, after);
            // After the tick: a space, the colour, the bracketed letter and tag, a reset, the
            // formatted text and CRLF.
            EXPECT_EQ(bytes.substr(space), std::string(" ") + line.colour + "[" + line.letter +
                                               "][Tag] \033[0mvalue 5 of five\r\n");
        }
    }
}

TEST_F(Log, MacrosUseTheirLevels) {
    mirt_log_set_level(MirtLogLevelTrace);
    MIRT_LOG_E("A", "e");
    MIRT_LOG_W("A", "w");
    MIRT_LOG_I("A", "i");
    MIRT_LOG_D("A", "d%s", "!");
    MIRT_LOG_T("A", "t");
    // Captures the colour digit, the letter and the text, so the joined captures check both which
    // level each macro uses and that lines arrive in call order.
    std::regex line(R"re([0-9]+ \x1b\[0;3([1-5])m\[([EWIDT])\]\[A\] \x1b\[0m([a-z!]+)\r\n)re");
    std::string bytes = sink_.take();
    std::vector<std::string> seen;
    for (std::sregex_iterator it(bytes.begin(), bytes.end(), line), end; it != end; ++it) {
        seen.push_back((*it)[1].str() + (*it)[2].str() + (*it)[3].str());
    }
    // For example MIRT_LOG_W prints colour 3 and letter W with text w, giving "3Ww".
    EXPECT_EQ(seen, (std::vector<std::string>{"1Ee", "3Ww", "2Ii", "4Dd!", "5Tt"})) << bytes;
}

TEST_F(Log, LongMessagesAreNotCut) {
    // 5000 characters followed by a '|' marker: the marker and CRLF appear only if the whole text
    // got through.
    std::string long_text(5000, 'x');
    MIRT_LOG_I("Long", "%s|", long_text.c_str());
    std::string bytes = sink_.take();
    EXPECT_NE(bytes.find(long_text + "|\r\n"), std::string::npos);
}

void other_callback(const uint8_t*, size_t, void*) {}

// Adding the same callback and context twice fails; the same callback with another context counts
// as a second handler. Each removal succeeds only once.
TEST_F(Log, HandlersAreAddedOnceAndRemovedOnce) {
    int context_a = 0, context_b = 0;
    MirtLogHandler a = {other_callback, &context_a};
    MirtLogHandler b = {other_callback, &context_b};
    EXPECT_TRUE(mirt_log_add_handler(a));
    EXPECT_FALSE(mirt_log_add_handler(a));
    EXPECT_TRUE(mirt_log_add_handler(b)) << "same callback, other context is another handler";
    EXPECT_TRUE(mirt_log_remove_handler(a));
    EXPECT_FALSE(mirt_log_remove_handler(a));
    EXPECT_TRUE(mirt_log_remove_handler(b));
    // A pair that was never registered cannot be removed.
    EXPECT_FALSE(mirt_log_remove_handler({other_callback, nullptr}));

    // Removed handlers hear nothing more; the others hear everything in registration order.
    Sink second;
    ASSERT_TRUE(mirt_log_add_handler(second.handler()));
    mirt_log_puts("both");
    ASSERT_TRUE(mirt_log_remove_handler(sink_.handler()));
    mirt_log_puts("second only");
    // sink_ heard only what came before its removal, while second, registered after it, heard both
    // writes in order.
    EXPECT_EQ(sink_.take(), "both");
    EXPECT_EQ(second.take(), "bothsecond only");
    mirt_log_remove_handler(second.handler());
}

// putu32 prints decimal and puthex32 lowercase hex with no prefix or padding; tx passes bytes
// through unchanged, including zero.
TEST_F(Log, RawOutput) {
    struct {
        uint32_t value;
        const char* decimal;
        const char* hex;
    } numbers[] = {
        {0, "0", "0"},
        {9, "9", "9"},
        {255, "255", "ff"},
        {0x1000, "4096", "1000"},
        {0xDEADBEEF, "3735928559", "deadbeef"},
        {UINT32_MAX, "4294967295", "ffffffff"},
    };
    for (const auto& n : numbers) {
        mirt_log_putu32(n.value);
        EXPECT_EQ(sink_.take(), n.decimal);
        mirt_log_puthex32(n.value);
        EXPECT_EQ(sink_.take(), n.hex);
    }
    const uint8_t raw[] = {0, 1, 2, 0xFF};
    mirt_log_tx(raw, sizeof(raw));
    // The length is given explicitly because the expected bytes start with a NUL.
    EXPECT_EQ(sink_.take(), std::string("\0\1\2\xFF", 4));
}

// Once the only handler is removed, formatted lines still come out, on standard error and in the
// same layout.
TEST_F(Log, WithoutHandlersBytesGoToStandardError) {
    ASSERT_TRUE(mirt_log_remove_handler(sink_.handler()));
    testing::internal::CaptureStderr();
    MIRT_LOG_W("Fallback", "to stderr");
    std::string captured = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(std::regex_search(
        captured, std::regex(R"([0-9]+ \x1b\[0;33m\[W\]\[Fallback\] \x1b\[0mto stderr\r\n)")))
        << captured;
}

// A handler may log again while it runs (the mutex is recursive).
struct Echo {
    // depth allows exactly one nested log call; without it every echo would trigger another.
    int depth = 0;
    std::string bytes;
    static void callback(const uint8_t* data, size_t size, void* context) {
        auto* echo = static_cast<Echo*>(context);
        echo->bytes.append(reinterpret_cast<const char*>(data), size);
        // The nested puts is delivered to this same handler before the outer call returns, so
        // bytes read "first<echo>".
        if (echo->depth++ == 0) mirt_log_puts("<echo>");
    }
};

TEST_F(Log, HandlerMayLogAgain) {
    Echo echo;
    ASSERT_TRUE(mirt_log_add_handler({Echo::callback, &echo}));
    mirt_log_puts("first");
    EXPECT_EQ(echo.bytes, "first<echo>");
    mirt_log_remove_handler({Echo::callback, &echo});
}

// Lines from several threads never interleave. Before the scheduler runs a contended line may
// be dropped, so only the integrity of what arrives is checked.
TEST_F(Log, LinesFromThreadsStayWhole) {
    // Four threads of 100 lines each, so at most 400 lines can arrive.
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; t++) {
        threads.emplace_back([t] {
            for (int i = 0; i < 100; i++) MIRT_LOG_I("T", "thread %d line %d end", t, i);
        });
    }
    for (auto& thread : threads) thread.join();
    std::string bytes = sink_.take();
    std::regex line(R"([0-9]+ \x1b\[0;32m\[I\]\[T\] \x1b\[0mthread [0-3] line [0-9]+ end\r\n)");
    size_t lines = 0;
    // Deleting every complete, well-formed line must leave nothing; a split or mixed line would
    // leave a residue.
    std::string rest = std::regex_replace(bytes, line, "");
    // Newlines in the raw bytes count the lines delivered.
    for (char c : bytes) lines += c == '\n';
    EXPECT_EQ(rest, "") << "interleaved or damaged output";
    EXPECT_GT(lines, 0u);
    EXPECT_LE(lines, 400u);
}

// From an interrupt nothing waits: raw bytes pass while no thread is inside a line, are dropped
// while one is; formatted lines are not printed at all.
TEST_F(Log, InterruptOutputNeverWaits) {
    // In interrupt context the raw puts is passed on while the formatted error line produces
    // nothing.
    mirt_kernel_isr_enter();
    mirt_log_puts("from isr");
    MIRT_LOG_E("Isr", "formatted");
    mirt_kernel_isr_exit();
    EXPECT_EQ(sink_.take(), "from isr");

    std::promise<void> inside, leave;
    std::shared_future<void> leave_future = leave.get_future().share();
    // Holds the writer thread inside the handler, and so inside a line, until leave is set.
    struct Blocker {
        std::promise<void>* inside;
        std::shared_future<void> leave;
        bool blocked = false;
    } blocker{&inside, leave_future};
    MirtLogHandler blocking = {[](const uint8_t*, size_t, void* context) {
                                   auto* b = static_cast<Blocker*>(context);
                                   // Only the first delivery waits; any later call passes straight
                                   // through.
                                   if (b->blocked) return;
                                   b->blocked = true;
                                   b->inside->set_value();
                                   b->leave.wait();
                               },
                               &blocker};
    ASSERT_TRUE(mirt_log_add_handler(blocking));
    std::thread writer([] { mirt_log_puts("thread line"); });
    // The interrupt output below only makes sense once the writer is known to be inside the
    // handler.
    inside.get_future().wait();
    mirt_kernel_isr_enter();
    // Must be dropped rather than wait: waiting would block this thread, which is the one that
    // later sets leave, while the writer stays blocked on it.
    mirt_log_puts("dropped");
    mirt_kernel_isr_exit();
    leave.set_value();
    writer.join();
    mirt_log_remove_handler(blocking);
    // The interrupt bytes never arrived; only the writer's line did.
    EXPECT_EQ(sink_.take(), "thread line");
}

// Without a sink, so that the report reaches standard error.
TEST(LogDeathTest, MisuseCrashes) {
    // The threadsafe style runs each death statement in a fresh run of the test binary instead of
    // forking the current, possibly multi-threaded, process.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // A null string and an out-of-range level both fail mirt_check, which prints its report and
    // exits with code 3.
    EXPECT_EXIT(mirt_log_puts(nullptr), testing::ExitedWithCode(3), "mirt_check failed");
    EXPECT_EXIT(mirt_log_set_level(static_cast<MirtLogLevel>(7)), testing::ExitedWithCode(3),
                "mirt_check failed");
}

}  // namespace
