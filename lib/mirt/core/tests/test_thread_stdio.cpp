// Per-thread standard output (line buffering, redirection, the log by default) and input.
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "mirt/core/log.h"
#include "mirt/core/stdio.h"
#include "mirt/core/thread.h"
#include "test_core_support.h"

using core_test::run_in_thread;

namespace {

using Writes = std::vector<std::string>;

// Records every callback invocation as a separate string, so the tests compare how output was
// split into calls and not just the bytes.
void collect(const char* data, size_t size, void* context) {
    static_cast<Writes*>(context)->emplace_back(data, size);
}

// before_flush holds the calls seen after all writes; after_flush is cumulative and adds whatever
// the explicit flush released.
struct BufferCase {
    const char* name;
    Writes writes;
    Writes before_flush;  // write-callback calls
    Writes after_flush;
};

class ThreadStdout : public testing::TestWithParam<BufferCase> {};

// Runs in its own thread because the stdout callback belongs to the calling thread. Clearing the
// callback before returning stops the thread's end-of-life flush from reaching the local calls
// vector after it has gone out of scope.
TEST_P(ThreadStdout, LineBuffering) {
    const BufferCase& c = GetParam();
    Writes before, after;
    run_in_thread([&] {
        Writes calls;
        mirt_thread_set_stdout_callback(collect, &calls);
        for (const auto& w : c.writes) {
            // A write reports its whole size as accepted even when all of it stays buffered.
            EXPECT_EQ(mirt_thread_stdout_write(w.data(), w.size()), w.size());
        }
        before = calls;
        mirt_thread_stdout_flush();
        after = calls;
        mirt_thread_set_stdout_callback(nullptr, nullptr);
        return 0;
    });
    EXPECT_EQ(before, c.before_flush);
    EXPECT_EQ(after, c.after_flush);
}

// For example, "x\ny" delivers "x\n" at write time and holds "y" until the flush, while "p" then
// "q" deliver nothing until the flush sends "pq" as one call.
INSTANTIATE_TEST_SUITE_P(
    Cases, ThreadStdout,
    testing::Values(
        BufferCase{"partial_then_newline", {"abc", "\n"}, {"abc\n"}, {"abc\n"}},
        BufferCase{"newline_inside", {"x\ny"}, {"x\n"}, {"x\n", "y"}},
        BufferCase{"two_lines_and_rest", {"a\nb\nc"}, {"a\n", "b\n"}, {"a\n", "b\n", "c"}},
        BufferCase{"complete_line_at_once", {"one\ntwo\n"}, {"one\ntwo\n"}, {"one\ntwo\n"}},
        BufferCase{"buffered_joins_complete", {"ab", "c\nd\n"}, {"abc\nd\n"}, {"abc\nd\n"}},
        BufferCase{"nothing_complete", {"p", "q"}, {}, {"pq"}}),
    [](const testing::TestParamInfo<BufferCase>& info) { return std::string(info.param.name); });

TEST(ThreadStdio, FormattedOutputFunctions) {
    Writes calls;
    run_in_thread([&] {
        mirt_thread_set_stdout_callback(collect, &calls);
        // "5-x|" is 4 characters with no newline, so it stays buffered. The flush below then sends
        // it together with '!' as the single call "5-x|!".
        EXPECT_EQ(mirt_printf("%d-%s|", 5, "x"), 4);
        EXPECT_EQ(mirt_putchar('!'), '!');
        mirt_flush();
        // puts appends a newline and returns 3 here, so "hi\n" goes out as a complete line.
        EXPECT_EQ(mirt_puts("hi"), 3);
        // A 600-character formatted line must still arrive whole, in a single call.
        std::string longer(600, 'z');
        mirt_printf("%s\n", longer.c_str());
        mirt_thread_set_stdout_callback(nullptr, nullptr);
        return 0;
    });
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[0], "5-x|!");
    EXPECT_EQ(calls[1], "hi\n");
    EXPECT_EQ(calls[2], std::string(600, 'z') + "\n");
}

// Switching the callback flushes the pending partial line to the old target first, so "pending"
// reaches first without a newline and never reaches second.
TEST(ThreadStdio, RedirectFlushesToThePreviousTarget) {
    Writes first, second;
    run_in_thread([&] {
        mirt_thread_set_stdout_callback(collect, &first);
        mirt_thread_stdout_write("pending", 7);
        mirt_thread_set_stdout_callback(collect, &second);
        mirt_thread_stdout_write("next\n", 5);
        mirt_thread_set_stdout_callback(nullptr, nullptr);
        return 0;
    });
    EXPECT_EQ(first, Writes{"pending"});
    EXPECT_EQ(second, Writes{"next\n"});
}

// The handler runs on whichever thread logs, so the test reads text under the same mutex.
struct LogSink {
    std::mutex mutex;
    std::string text;
    static void handler(const uint8_t* data, size_t size, void* context) {
        auto* sink = static_cast<LogSink*>(context);
        std::lock_guard lock(sink->mutex);
        sink->text.append(reinterpret_cast<const char*>(data), size);
    }
};

// With no callback set, output goes to the log. Finding both pieces adjacent shows that nothing
// was inserted before them and that the unterminated tail was flushed when the thread ended.
TEST(ThreadStdio, WithoutRedirectionOutputGoesToTheLogUnprefixed) {
    LogSink sink;
    ASSERT_TRUE(mirt_log_add_handler({LogSink::handler, &sink}));
    run_in_thread([] {
        mirt_puts("plain stdout line");
        mirt_printf("tail without newline");
        return 0;  // the thread flushes its buffer when it ends
    });
    mirt_log_remove_handler({LogSink::handler, &sink});
    std::lock_guard lock(sink.mutex);
    EXPECT_NE(sink.text.find("plain stdout line\ntail without newline"), std::string::npos)
        << sink.text;
}

// last_timeout records what each read forwarded, so the test can check that getchar and stdin_read
// pass their timeouts through.
TEST(ThreadStdio, StdinReadsThroughTheCallback) {
    struct Source {
        std::string data;
        size_t at = 0;
        MirtWait last_timeout = 0;
    } source{"ok", 0, 0};
    run_in_thread([&] {
        // Until a stdin callback is set, getchar gives EOF and a read returns 0 bytes.
        EXPECT_EQ(mirt_getchar(), EOF);  // no stdin yet
        char buffer[4];
        EXPECT_EQ(mirt_thread_stdin_read(buffer, sizeof(buffer), 0), 0u);
        mirt_thread_set_stdin_callback(
            [](char* out, size_t size, MirtWait timeout, void* context) -> size_t {
                auto* s = static_cast<Source*>(context);
                s->last_timeout = timeout;
                // Returning 0 once the data is used up is what makes the final getchar report EOF.
                if (s->at >= s->data.size() || size == 0) return 0;
                out[0] = s->data[s->at++];
                return 1;
            },
            &source);
        EXPECT_EQ(mirt_getchar(), 'o');
        EXPECT_EQ(source.last_timeout, MirtWaitForever);
        EXPECT_EQ(mirt_thread_stdin_read(buffer, 1, 7), 1u);
        EXPECT_EQ(buffer[0], 'k');
        EXPECT_EQ(source.last_timeout, 7u);
        EXPECT_EQ(mirt_getchar(), EOF);
        return 0;
    });
}

}  // namespace
