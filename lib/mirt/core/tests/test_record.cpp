// The record registry: blocking opens, holders and withdrawal, null data, misuse.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "mirt/core/record.h"
#include "test_core_support.h"

using core_test::eventually;
using core_test::start_runtime;

namespace {

TEST(Record, OpenBeforeCreateBlocksUntilCreated) {
    start_runtime();
    int object = 42;
    std::atomic<void*> opened{nullptr};
    std::atomic<bool> returned{false};
    std::thread opener([&] {
        opened = mirt_record_open("rec_blocking");
        returned = true;
    });
    ASSERT_TRUE(eventually([] { return mirt_record_exists("rec_blocking"); }));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(returned.load());
    mirt_record_create("rec_blocking", &object);
    opener.join();
    EXPECT_EQ(opened.load(), &object);
    EXPECT_EQ(mirt_record_open("rec_blocking"), &object);  // after create: at once
    mirt_record_close("rec_blocking");
    mirt_record_close("rec_blocking");
    EXPECT_TRUE(mirt_record_destroy("rec_blocking"));
    EXPECT_FALSE(mirt_record_exists("rec_blocking"));
}

TEST(Record, OneCreateWakesEveryWaiter) {
    start_runtime();
    int object = 1;
    std::vector<std::thread> openers;
    std::atomic<int> woke{0};
    for (int i = 0; i < 2; i++) {
        openers.emplace_back([&] {
            if (mirt_record_open("rec_two_waiters") == &object) woke++;
            mirt_record_close("rec_two_waiters");
        });
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(woke.load(), 0);
    mirt_record_create("rec_two_waiters", &object);
    for (auto& t : openers) t.join();
    EXPECT_EQ(woke.load(), 2);
    EXPECT_TRUE(mirt_record_destroy("rec_two_waiters"));
}

TEST(Record, DestroyWaitsForTheLastHolder) {
    start_runtime();
    int object = 0;
    mirt_record_create("rec_holders", &object);
    EXPECT_EQ(mirt_record_open("rec_holders"), &object);
    EXPECT_EQ(mirt_record_open("rec_holders"), &object);
    EXPECT_FALSE(mirt_record_destroy("rec_holders"));
    mirt_record_close("rec_holders");
    EXPECT_FALSE(mirt_record_destroy("rec_holders"));
    EXPECT_TRUE(mirt_record_exists("rec_holders"));
    mirt_record_close("rec_holders");
    EXPECT_TRUE(mirt_record_destroy("rec_holders"));
    EXPECT_FALSE(mirt_record_exists("rec_holders"));

    // A new open after destruction waits for a new create.
    int replacement = 0;
    std::thread opener([&] {
        EXPECT_EQ(mirt_record_open("rec_holders"), &replacement);
        mirt_record_close("rec_holders");
    });
    ASSERT_TRUE(eventually([] { return mirt_record_exists("rec_holders"); }));
    // The waiting opener counts as a holder.
    EXPECT_FALSE(mirt_record_destroy("rec_holders"));
    mirt_record_create("rec_holders", &replacement);
    opener.join();
    EXPECT_TRUE(mirt_record_destroy("rec_holders"));
}

TEST(Record, NullDataRecordIsAReadinessMarker) {
    start_runtime();
    std::atomic<bool> returned{false};
    std::thread opener([&] {
        EXPECT_EQ(mirt_record_open("rec_marker"), nullptr);
        returned = true;
        mirt_record_close("rec_marker");
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(returned.load());
    mirt_record_create("rec_marker", nullptr);
    opener.join();
    EXPECT_TRUE(returned.load());
    EXPECT_EQ(mirt_record_open("rec_marker"), nullptr);
    mirt_record_close("rec_marker");
    EXPECT_TRUE(mirt_record_destroy("rec_marker"));
}

TEST(Record, NamesCompareByContent) {
    start_runtime();
    int object = 0;
    std::string name = "rec_";
    name += "content";
    mirt_record_create(name.c_str(), &object);
    EXPECT_TRUE(mirt_record_exists("rec_content"));
    EXPECT_FALSE(mirt_record_exists("REC_CONTENT"));
    EXPECT_EQ(mirt_record_open("rec_content"), &object);
    mirt_record_close("rec_content");
    EXPECT_TRUE(mirt_record_destroy("rec_content"));
}

struct RecordCrashCase {
    const char* name;
    void (*action)();
};

class RecordCrash : public testing::TestWithParam<RecordCrashCase> {};

TEST_P(RecordCrash, Crashes) {
    core_test::threadsafe_death_tests();
    EXPECT_EXIT(
        {
            start_runtime();
            GetParam().action();
        },
        testing::ExitedWithCode(3), "mirt_check failed");
}

int crash_object;

INSTANTIATE_TEST_SUITE_P(
    Cases, RecordCrash,
    testing::Values(RecordCrashCase{"double_create",
                                    [] {
                                        mirt_record_create("rec_double", &crash_object);
                                        mirt_record_create("rec_double", &crash_object);
                                    }},
                    RecordCrashCase{"create_null_name",
                                    [] { mirt_record_create(nullptr, &crash_object); }},
                    RecordCrashCase{"open_null_name", [] { mirt_record_open(nullptr); }},
                    RecordCrashCase{"close_unknown", [] { mirt_record_close("rec_unknown"); }},
                    RecordCrashCase{"destroy_unknown", [] { mirt_record_destroy("rec_unknown"); }}),
    [](const testing::TestParamInfo<RecordCrashCase>& info) {
        return std::string(info.param.name);
    });

}  // namespace
