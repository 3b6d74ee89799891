// The Vesk app's thread-facing pieces: requests from the timer service answered or given up
// after their bound, pending requests answered when the app leaves, the event latch that never
// blocks the service, and the fitting of stored values into the setup lists' ranges.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "main/vesk/vesk_app_api.h"
#include "main/vesk/vesk_event_latch.h"
#include "main/vesk/vesk_setup_values.h"

namespace {

struct ApiFixture : ::testing::Test {
    VeskAppApi api = {mirt_message_queue_alloc(1, sizeof(VeskApiMessage))};
    ~ApiFixture() override { mirt_message_queue_free(api.queue); }

    // The app's side: takes one request (waiting as long as needed) and answers it.
    VeskApiMessageType serve_one() {
        VeskApiMessage message;
        EXPECT_EQ(mirt_message_queue_get(api.queue, &message, MirtWaitForever), MirtStatusOk);
        vesk_app_api_answer(message.reply);
        return message.type;
    }
};

TEST_F(ApiFixture, RequestsAreAnsweredByTheAppThread) {
    std::vector<VeskApiMessageType> served;
    std::thread app([&] {
        served.push_back(serve_one());
        served.push_back(serve_one());
    });
    EXPECT_TRUE(vesk_show_timer(&api, MirtWaitForever));
    EXPECT_TRUE(vesk_request_exit(&api, MirtWaitForever));
    app.join();
    EXPECT_EQ(served, (std::vector{VeskApiMessageTypeShowTimer, VeskApiMessageTypeRequestExit}));
}

TEST_F(ApiFixture, AnUnansweredRequestGivesUpAndALateAnswerIsHarmless) {
    EXPECT_FALSE(vesk_show_timer(&api, 20));  // queued, never answered in time
    // The queue (one slot) is still full: the next request is refused at once.
    EXPECT_FALSE(vesk_request_exit(&api, 0));
    // The app answers the stale request later; the reply is freed by the last holder (ASan).
    EXPECT_EQ(serve_one(), VeskApiMessageTypeShowTimer);
}

TEST_F(ApiFixture, LeavingAnswersPendingRequestsSoTheirSendersGoOn) {
    std::atomic<bool> answered{false};
    std::thread service([&] { answered = vesk_request_exit(&api, MirtWaitForever); });
    while (mirt_message_queue_get_count(api.queue) == 0) std::this_thread::yield();
    EXPECT_EQ(vesk_app_api_answer_pending(&api), 1u);
    service.join();
    EXPECT_TRUE(answered.load());
    EXPECT_EQ(vesk_app_api_answer_pending(&api), 0u);
}

struct LatchFixture : ::testing::Test {
    MirtMessageQueue* queue = mirt_message_queue_alloc(2, sizeof(uint32_t));
    VeskEventLatch* latch = vesk_event_latch_alloc(queue);
    ~LatchFixture() override {
        vesk_event_latch_free(latch);
        mirt_message_queue_free(queue);
    }
    static VeskTimerEvent tick(uint32_t remain) {
        VeskTimerEvent event{};
        event.type = VeskTimerEventTypeTick;
        event.time = {60 - remain, remain};
        return event;
    }
    std::vector<uint32_t> drain() {
        std::vector<uint32_t> events;
        uint32_t event;
        while (mirt_message_queue_get(queue, &event, 0) == MirtStatusOk) events.push_back(event);
        return events;
    }
};

TEST_F(LatchFixture, ManyTicksQueueOnceAndTheLatestValueIsTaken) {
    for (uint32_t remain = 60; remain > 10; remain--) {
        VeskTimerEvent event = tick(remain);
        vesk_event_latch_feed(&event, latch);
    }
    EXPECT_EQ(drain(), std::vector<uint32_t>{VeskCustomEventTimerTick});
    EXPECT_EQ(vesk_event_latch_take(latch, VeskCustomEventTimerTick).time.remain_s, 11u);
    VeskTimerEvent event = tick(9);
    vesk_event_latch_feed(&event, latch);  // taken: the next tick queues again
    EXPECT_EQ(drain(), std::vector<uint32_t>{VeskCustomEventTimerTick});
}

TEST_F(LatchFixture, AFullQueueDropsWithoutBlockingAndTheKindQueuesAgainLater) {
    VeskTimerEvent events[3] = {};
    events[0].type = VeskTimerEventTypeModeChanged;
    events[0].mode = VeskTimerModeInterval;
    events[1].type = VeskTimerEventTypeStateChanged;
    events[1].state = VeskTimerStateRest;
    events[2].type = VeskTimerEventTypeTimerPaused;
    events[2].timer_paused.is_paused = true;
    // A reader that never reads: the publisher (another thread) must come back every time.
    std::thread service([&] {
        for (const VeskTimerEvent& event : events) vesk_event_latch_feed(&event, latch);
    });
    service.join();
    EXPECT_EQ(vesk_event_latch_get_dropped(latch), 1u);
    EXPECT_EQ(drain(), (std::vector<uint32_t>{VeskCustomEventTimerModeChanged,
                                              VeskCustomEventTimerStateChanged}));
    VeskEventValues values = vesk_event_latch_take(latch, VeskCustomEventTimerModeChanged);
    EXPECT_EQ(values.mode, VeskTimerModeInterval);
    EXPECT_EQ(values.state, VeskTimerStateRest);
    EXPECT_TRUE(values.is_paused);  // latched although its event was dropped
    vesk_event_latch_feed(&events[2], latch);
    EXPECT_EQ(drain(), std::vector<uint32_t>{VeskCustomEventTimerPaused});
}

TEST_F(LatchFixture, UserInteractedIsNotQueued) {
    VeskTimerEvent event{};
    event.type = VeskTimerEventTypeUserInteracted;
    vesk_event_latch_feed(&event, latch);
    EXPECT_TRUE(drain().empty());
}

TEST(SetupValues, StoredValuesAreFittedIntoTheListsRanges) {
    struct Case {
        int64_t value;
        const VeskSetupRange* range;
        int32_t fitted;
    };
    const Case cases[] = {
        {25, &VESK_SETUP_WORK_RANGE, 25},          {0, &VESK_SETUP_WORK_RANGE, 5},
        {-7, &VESK_SETUP_WORK_RANGE, 5},           {481, &VESK_SETUP_WORK_RANGE, 480},
        {4294967295, &VESK_SETUP_REST_RANGE, 480}, {27, &VESK_SETUP_REST_RANGE, 25},
        {28, &VESK_SETUP_REST_RANGE, 30},          {1439, &VESK_SETUP_TIME_RANGE, 1440},
        {1, &VESK_SETUP_CYCLES_RANGE, 2},          {99, &VESK_SETUP_CYCLES_RANGE, 35},
        {17, &VESK_SETUP_CYCLES_RANGE, 17},
    };
    for (const Case& c : cases) EXPECT_EQ(vesk_setup_fit(c.value, c.range), c.fitted) << c.value;
}

TEST(SetupValues, AConfigurationOutsideTheRangesIsFittedNotRefused) {
    VeskTimerConfig config = vesk_timer_config_default;
    config.mode = static_cast<VeskTimerMode>(7);
    config.time_mn = 3;
    config.work_time_mn = 477;
    config.rest_time_mn = 9000;
    config.cycle_count = 0;
    VeskTimerConfig fitted = vesk_setup_fit_config(&config);
    EXPECT_EQ(fitted.mode, VeskTimerModeInfinite);
    EXPECT_EQ(fitted.time_mn, 5u);
    EXPECT_EQ(fitted.work_time_mn, 475u);
    EXPECT_EQ(fitted.rest_time_mn, 480u);
    EXPECT_EQ(fitted.cycle_count, 2u);
    EXPECT_EQ(fitted.enable_autostart, config.enable_autostart);
}

}  // namespace
