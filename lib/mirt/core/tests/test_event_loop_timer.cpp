// Event loop timers and the periodic tick.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mirt/core/event_loop.h"
#include "mirt/core/event_loop_i.h"
#include "mirt/core/event_loop_timer.h"
#include "mirt/core/kernel.h"
#include "mirt/core/semaphore.h"
#include "test_event_loop_util.h"

using namespace event_loop_test;

namespace {

// ---- A periodic timer whose loop was blocked ----

struct BlockProbe {
    // Filled in on the loop thread and read after run_loop_thread returns. first_start is the
    // timer's start_time as taken by the loop; the two vectors get one entry per fire.
    MirtEventLoop* loop = nullptr;
    MirtEventLoopTimer* timer = nullptr;
    uint32_t first_start = 0;
    std::vector<uint32_t> fire_ticks;
    std::vector<uint32_t> starts_after_fire;
};

void block_loop(void* context) {
    // The timer start was requested before this callback was pended. Its start_time is therefore
    // already set when this runs, which makes it the reference point t0.
    auto* probe = static_cast<BlockProbe*>(context);
    // The start request was taken earlier in this iteration.
    probe->first_start = probe->timer->start_time;
    // Blocks the loop thread for 350 ms, three and a half periods of the 100-tick timer.
    mirt_delay_ms(350);
}

void blocked_timer_fired(void* context) {
    auto* probe = static_cast<BlockProbe*>(context);
    probe->fire_ticks.push_back(mirt_get_tick());
    // Recorded after the fire, so it shows where the periodic timer re-anchored its next period.
    probe->starts_after_fire.push_back(probe->timer->start_time);
    if (probe->fire_ticks.size() == 2) mirt_event_loop_stop(probe->loop);
}

TEST(EventLoopTimer, PeriodicTimerSkipsMissedPeriods) {
    BlockProbe probe;
    ASSERT_TRUE(run_loop_thread(
        [&](MirtEventLoop* loop) {
            probe.loop = loop;
            probe.timer = mirt_event_loop_timer_alloc(loop, blocked_timer_fired,
                                                      MirtEventLoopTimerTypePeriodic, &probe);
            mirt_event_loop_timer_start(probe.timer, 100);
            // Pended after the start request, so the block begins only once the timer is running.
            mirt_event_loop_pend_callback(loop, block_loop, &probe);
        },
        [&](MirtEventLoop*) { mirt_event_loop_timer_free(probe.timer); }));

    ASSERT_EQ(probe.fire_ticks.size(), 2u);
    const uint32_t t0 = probe.first_start;
    // One fire for the three periods missed while blocked...
    EXPECT_GE(probe.fire_ticks[0] - t0, 350u);
    // ...after which the period stays on the grid of the first start rather than restarting
    // from the late fire...
    const uint32_t moved = probe.starts_after_fire[0] - t0;
    // Worked case: with a start at t0 and the block until about t0+350, the fire comes at t0+350
    // or later. start_time moves by whole periods to t0+300, so it is a multiple of 100, at least
    // 300, and no more than 100 before the fire.
    EXPECT_EQ(moved % 100, 0u) << moved;
    EXPECT_GE(moved, 300u);
    EXPECT_LE(probe.fire_ticks[0] - probe.starts_after_fire[0], 100u);
    // ...and the next fire waits for the next period: 400 ticks after the first start at most
    // once the block ended, never a burst of the missed ones.
    EXPECT_GE(probe.fire_ticks[1] - probe.starts_after_fire[0], 100u);
    // The second fire must not precede t0+400. This rules out firing once more for each period
    // missed during the block.
    EXPECT_GE(probe.fire_ticks[1] - t0, 400u);
}

// ---- Order of expiry ----

struct OrderProbe;
// Serves as the context of one timer. The pointer into probe.timers stays valid only because that
// vector is sized before any timer is allocated.
struct OrderedTimer {
    OrderProbe* probe;
    char id;
    MirtEventLoopTimer* timer;
};
struct OrderProbe {
    std::string fired;
    std::vector<OrderedTimer> timers;
};

void ordered_fired(void* context) {
    auto* entry = static_cast<OrderedTimer*>(context);
    entry->probe->fired += entry->id;
}

struct OrderCase {
    const char* name;
    std::vector<uint32_t> intervals;  // started in this order, all in one iteration
    std::string expected;
};

class EventLoopTimerOrder : public testing::TestWithParam<OrderCase> {};

// All timers are started in one setup call, so they share a start time. Expiry order then depends
// on interval, with ties broken by start order.
TEST_P(EventLoopTimerOrder, FireByTimeLeftThenStartOrder) {
    const OrderCase& c = GetParam();
    OrderProbe probe;
    // Resizing before allocation keeps each &entry passed as a context from moving on
    // reallocation.
    probe.timers.resize(c.intervals.size());
    MirtEventLoopTimer* stop = nullptr;
    ASSERT_TRUE(run_loop_thread(
        [&](MirtEventLoop* loop) {
            for (size_t i = 0; i < c.intervals.size(); ++i) {
                OrderedTimer& entry = probe.timers[i];
                // Each id is the timer's index as a digit, which makes the expected strings read
                // as start indices.
                entry = {&probe, static_cast<char>('0' + i), nullptr};
                entry.timer = mirt_event_loop_timer_alloc(loop, ordered_fired,
                                                          MirtEventLoopTimerTypeOnce, &entry);
                mirt_event_loop_timer_start(entry.timer, c.intervals[i]);
            }
            // stop_after returns a timer, freed in cleanup with the others. Its 80 ticks exceed
            // every interval in the cases, so all of the once-timers fire before the loop stops.
            stop = stop_after(loop, 80);
        },
        [&](MirtEventLoop*) {
            for (OrderedTimer& entry : probe.timers) mirt_event_loop_timer_free(entry.timer);
            mirt_event_loop_timer_free(stop);
        }));
    EXPECT_EQ(probe.fired, c.expected);
}

// Mixed: the 10-tick timers 1 and 3 fire first in start order, then the 20-tick timers 0 and 2,
// giving "1302". In ZeroFirst, the zero interval makes timer 1 due at once.
INSTANTIATE_TEST_SUITE_P(Cases, EventLoopTimerOrder,
                         testing::Values(OrderCase{"SameInterval", {10, 10}, "01"},
                                         OrderCase{"SameIntervalThree", {15, 15, 15}, "012"},
                                         OrderCase{"Decreasing", {30, 20, 10}, "210"},
                                         OrderCase{"Mixed", {20, 10, 20, 10}, "1302"},
                                         OrderCase{"ZeroFirst", {10, 0, 10}, "102"}),
                         [](const testing::TestParamInfo<OrderCase>& info) {
                             return std::string(info.param.name);
                         });

// ---- Requests: only the last one before the loop takes them counts ----

enum class Op { Start10, Start1000, Restart, Stop, Free };

// ops are applied to one once-timer before the loop takes any request. expected_fires counts the
// fires within the 60-tick window.
struct RequestCase {
    const char* name;
    std::vector<Op> ops;
    int expected_fires;
};

class EventLoopTimerRequests : public testing::TestWithParam<RequestCase> {};

void count_fire(void* context) {
    ++*static_cast<int*>(context);
}

TEST_P(EventLoopTimerRequests, LastRequestWins) {
    const RequestCase& c = GetParam();
    int fires = 0;
    // Records a Free op, so that cleanup does not free the timer a second time.
    bool freed = false;
    MirtEventLoopTimer* timer = nullptr;
    MirtEventLoopTimer* stop = nullptr;
    ASSERT_TRUE(run_loop_thread(
        [&](MirtEventLoop* loop) {
            timer =
                mirt_event_loop_timer_alloc(loop, count_fire, MirtEventLoopTimerTypeOnce, &fires);
            for (Op op : c.ops) {
                switch (op) {
                    case Op::Start10:
                        mirt_event_loop_timer_start(timer, 10);
                        break;
                    case Op::Start1000:
                        mirt_event_loop_timer_start(timer, 1000);
                        break;
                    case Op::Restart:
                        mirt_event_loop_timer_restart(timer);
                        break;
                    case Op::Stop:
                        mirt_event_loop_timer_stop(timer);
                        break;
                    case Op::Free:
                        mirt_event_loop_timer_free(timer);
                        freed = true;
                        break;
                }
            }
            stop = stop_after(loop, 60);
        },
        [&](MirtEventLoop*) {
            if (!freed) mirt_event_loop_timer_free(timer);
            mirt_event_loop_timer_free(stop);
        }));
    // Only the last request issued before the loop took them decides the outcome. In
    // ShortStartThenLongStart, the 1000-tick start wins and cannot fire within 60 ticks, so the
    // count is 0.
    EXPECT_EQ(fires, c.expected_fires);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, EventLoopTimerRequests,
    testing::Values(RequestCase{"Start", {Op::Start10}, 1},
                    RequestCase{"StartThenStop", {Op::Start10, Op::Stop}, 0},
                    RequestCase{"StopThenStart", {Op::Stop, Op::Start10}, 1},
                    RequestCase{"LongStartThenShortStart", {Op::Start1000, Op::Start10}, 1},
                    RequestCase{"ShortStartThenLongStart", {Op::Start10, Op::Start1000}, 0},
                    RequestCase{"StartThenFree", {Op::Start10, Op::Free}, 0},
                    RequestCase{"NeverStarted", {}, 0}),
    [](const testing::TestParamInfo<RequestCase>& info) { return std::string(info.param.name); });

// request selects what block_then_request does once the timer is already due. fires counts
// callbacks of the periodic timer.
struct DueProbe {
    MirtEventLoopTimer* timer = nullptr;
    Op request = Op::Stop;
    int fires = 0;
};

void block_then_request(void* context) {
    auto* probe = static_cast<DueProbe*>(context);
    // Fifteen ticks exceed the 5-tick interval, so the timer is overdue before the stop or free
    // request is made in this same iteration.
    mirt_delay_ms(15);  // the timer is due now
    if (probe->request == Op::Stop) {
        mirt_event_loop_timer_stop(probe->timer);
    } else {
        mirt_event_loop_timer_free(probe->timer);
        // Cleared so that cleanup skips the free this callback already did.
        probe->timer = nullptr;
    }
}

class EventLoopTimerDueRequest : public testing::TestWithParam<Op> {};

TEST_P(EventLoopTimerDueRequest, DueTimerWithStopOrFreePendingDoesNotFire) {
    DueProbe probe;
    probe.request = GetParam();
    MirtEventLoopTimer* stop = nullptr;
    ASSERT_TRUE(run_loop_thread(
        [&](MirtEventLoop* loop) {
            probe.timer = mirt_event_loop_timer_alloc(loop, count_fire,
                                                      MirtEventLoopTimerTypePeriodic, &probe.fires);
            mirt_event_loop_timer_start(probe.timer, 5);
            mirt_event_loop_pend_callback(loop, block_then_request, &probe);
            stop = stop_after(loop, 40);
        },
        [&](MirtEventLoop*) {
            if (probe.timer) mirt_event_loop_timer_free(probe.timer);
            mirt_event_loop_timer_free(stop);
        }));
    // Zero fires means that a pending stop or free wins over expiry, even though the timer came
    // due before the request.
    EXPECT_EQ(probe.fires, 0);
}

INSTANTIATE_TEST_SUITE_P(Cases, EventLoopTimerDueRequest, testing::Values(Op::Stop, Op::Free),
                         [](const testing::TestParamInfo<Op>& info) {
                             return std::string(info.param == Op::Stop ? "Stop" : "Free");
                         });

// ---- Requests from the timer's own callback ----

struct SelfProbe {
    MirtEventLoopTimer* timer = nullptr;
    bool free_instead = false;
    int fires = 0;
};

// Called on each fire of a 2-tick periodic timer. With free_instead, the first fire frees the
// timer, so the count ends at 1. Otherwise the third fire stops it and the count ends at 3.
void self_requesting(void* context) {
    auto* probe = static_cast<SelfProbe*>(context);
    ++probe->fires;
    if (probe->free_instead) {
        mirt_event_loop_timer_free(probe->timer);
        probe->timer = nullptr;
    } else if (probe->fires == 3) {
        mirt_event_loop_timer_stop(probe->timer);
    }
}

class EventLoopTimerSelf : public testing::TestWithParam<bool> {};

TEST_P(EventLoopTimerSelf, PeriodicTimerStopsOrFreesItself) {
    SelfProbe probe;
    probe.free_instead = GetParam();
    MirtEventLoopTimer* stop = nullptr;
    ASSERT_TRUE(run_loop_thread(
        [&](MirtEventLoop* loop) {
            probe.timer = mirt_event_loop_timer_alloc(loop, self_requesting,
                                                      MirtEventLoopTimerTypePeriodic, &probe);
            mirt_event_loop_timer_start(probe.timer, 2);
            // The 40-tick stop would allow about twenty fires at a 2-tick period. Only the
            // self-request can hold the count to 1 or 3.
            stop = stop_after(loop, 40);
        },
        [&](MirtEventLoop*) {
            if (probe.timer) mirt_event_loop_timer_free(probe.timer);
            mirt_event_loop_timer_free(stop);
        }));
    EXPECT_EQ(probe.fires, probe.free_instead ? 1 : 3);
}

INSTANTIATE_TEST_SUITE_P(Cases, EventLoopTimerSelf, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& info) {
                             return std::string(info.param ? "Free" : "Stop");
                         });

// ---- Interval and remaining time ----

struct QueryProbe {
    MirtEventLoopTimer* timer = nullptr;
    // Both interval_before and remaining_after_fire start non-zero, so the zero checks below prove
    // the queries wrote zero.
    uint32_t interval_before = 1;
    uint32_t interval_taken = 0;
    uint32_t remaining_taken = 0;
    uint32_t remaining_after_fire = 1;
    int fires = 0;
};

void query_after_start(void* context) {
    auto* probe = static_cast<QueryProbe*>(context);
    probe->interval_taken = mirt_event_loop_timer_get_interval(probe->timer);
    probe->remaining_taken = mirt_event_loop_timer_get_remaining_time(probe->timer);
}

void query_fired(void* context) {
    auto* probe = static_cast<QueryProbe*>(context);
    probe->fires++;
    probe->remaining_after_fire = mirt_event_loop_timer_get_remaining_time(probe->timer);
}

TEST(EventLoopTimer, IntervalAndRemainingTimeFollowTheTakenRequest) {
    QueryProbe probe;
    MirtEventLoopTimer* stop = nullptr;
    ASSERT_TRUE(run_loop_thread(
        [&](MirtEventLoop* loop) {
            probe.timer =
                mirt_event_loop_timer_alloc(loop, query_fired, MirtEventLoopTimerTypeOnce, &probe);
            mirt_event_loop_timer_start(probe.timer, 30);
            // Read before the loop has taken the start request, so this reports 0 and not the 30
            // just asked for.
            probe.interval_before = mirt_event_loop_timer_get_interval(probe.timer);
            // Pending calls run after the iteration took the timer requests.
            mirt_event_loop_pend_callback(loop, query_after_start, &probe);
            stop = stop_after(loop, 60);
        },
        [&](MirtEventLoop*) {
            mirt_event_loop_timer_free(probe.timer);
            mirt_event_loop_timer_free(stop);
        }));
    EXPECT_EQ(probe.interval_before, 0u);
    EXPECT_EQ(probe.interval_taken, 30u);
    // Once the request is taken, the remaining time lies between 1 and the 30-tick interval. After
    // a once-timer fires, it reads 0.
    EXPECT_GT(probe.remaining_taken, 0u);
    EXPECT_LE(probe.remaining_taken, 30u);
    EXPECT_EQ(probe.fires, 1);
    EXPECT_EQ(probe.remaining_after_fire, 0u);
}

// ---- The tick ----

struct TickProbe {
    // prev_times copies the loop's internal tick.prev_time at each fire, read through
    // event_loop_i.h. stop_after_fires picks the fire at which tick_fired either stops the loop or
    // clears the tick.
    MirtEventLoop* loop = nullptr;
    uint32_t prev_at_start = 0;
    std::vector<uint32_t> prev_times;
    std::vector<uint32_t> fire_ticks;
    size_t stop_after_fires = 0;
    bool clear_instead = false;
};

void tick_block(void* context) {
    auto* probe = static_cast<TickProbe*>(context);
    // Taken before the block, as the reference for the whole-interval steps checked in the test.
    probe->prev_at_start = probe->loop->tick.prev_time;
    mirt_delay_ms(55);
}

void tick_fired(void* context) {
    auto* probe = static_cast<TickProbe*>(context);
    probe->prev_times.push_back(probe->loop->tick.prev_time);
    probe->fire_ticks.push_back(mirt_get_tick());
    // Fires before the chosen count only record. The chosen fire either clears the tick with a
    // zero interval and null callback, or stops the loop.
    if (probe->fire_ticks.size() != probe->stop_after_fires) return;
    if (probe->clear_instead) {
        mirt_event_loop_tick_set(probe->loop, 0, nullptr, nullptr);
    } else {
        mirt_event_loop_stop(probe->loop);
    }
}

TEST(EventLoopTick, CatchesUpByWholeIntervalsAfterABlock) {
    TickProbe probe;
    probe.stop_after_fires = 5;
    ASSERT_TRUE(run_loop_thread([&](MirtEventLoop* loop) {
        probe.loop = loop;
        mirt_event_loop_tick_set(loop, 10, tick_fired, &probe);
        mirt_event_loop_pend_callback(loop, tick_block, &probe);
    }));
    ASSERT_EQ(probe.prev_times.size(), 5u);
    for (size_t i = 0; i < probe.prev_times.size(); ++i) {
        // Worked case: with a 10-tick interval and a 55 ms block, prev_time after fires 1 to 5 is
        // prev_at_start plus 10, 20, 30, 40 and 50. It advances by the interval, not to the late
        // fire time.
        EXPECT_EQ(probe.prev_times[i] - probe.prev_at_start, 10u * (i + 1)) << i;
    }
    // The five fires owed for the block came after it.
    EXPECT_GE(probe.fire_ticks[0] - probe.prev_at_start, 55u);
}

TEST(EventLoopTick, NullCallbackEndsTheTick) {
    TickProbe probe;
    probe.stop_after_fires = 3;
    probe.clear_instead = true;
    MirtEventLoopTimer* stop = nullptr;
    ASSERT_TRUE(run_loop_thread(
        [&](MirtEventLoop* loop) {
            probe.loop = loop;
            // Zero with a null callback is accepted here, unlike the zero interval with a callback
            // in the death cases, and it ends the tick.
            mirt_event_loop_tick_set(loop, 2, tick_fired, &probe);
            stop = stop_after(loop, 40);
        },
        [&](MirtEventLoop*) { mirt_event_loop_timer_free(stop); }));
    // Exactly three fires within the 40-tick run show that no fire came after the clear.
    EXPECT_EQ(probe.fire_ticks.size(), 3u);
}

struct ShareProbe {
    std::string log;
};

void share_object(MirtEventLoopObject*, void* context) {
    static_cast<ShareProbe*>(context)->log += 'S';
}
void share_tick(void* context) {
    static_cast<ShareProbe*>(context)->log += 'K';
}
void share_timer_t(void* context) {
    static_cast<ShareProbe*>(context)->log += 'T';
}
void share_timer_u(void* context) {
    static_cast<ShareProbe*>(context)->log += 'U';
}

// With the 1-tick tick and two 3-tick periodic timers, several are often due at once. The log
// shows whether one iteration ran more than one of them.
TEST(EventLoopTick, AtMostOneTimerOrTickPerIteration) {
    // An object that stays ready makes every iteration visible: one 'S' each.
    MirtSemaphore* ready = mirt_semaphore_alloc(1, 1);
    ShareProbe probe;
    MirtEventLoopTimer* t = nullptr;
    MirtEventLoopTimer* u = nullptr;
    MirtEventLoopTimer* stop = nullptr;
    ASSERT_TRUE(run_loop_thread(
        [&](MirtEventLoop* loop) {
            mirt_event_loop_subscribe_semaphore(loop, ready, MirtEventLoopEventIn, share_object,
                                                &probe);
            mirt_event_loop_tick_set(loop, 1, share_tick, &probe);
            t = mirt_event_loop_timer_alloc(loop, share_timer_t, MirtEventLoopTimerTypePeriodic,
                                            &probe);
            u = mirt_event_loop_timer_alloc(loop, share_timer_u, MirtEventLoopTimerTypePeriodic,
                                            &probe);
            // t and u share both start time and interval, so they come due together and must still
            // fall into separate iterations.
            mirt_event_loop_timer_start(t, 3);
            mirt_event_loop_timer_start(u, 3);
            stop = stop_after(loop, 40);
        },
        [&](MirtEventLoop* loop) {
            mirt_event_loop_unsubscribe(loop, ready);
            mirt_event_loop_timer_free(t);
            mirt_event_loop_timer_free(u);
            mirt_event_loop_timer_free(stop);
        }));
    // Each of the tick, t and u must get a turn, so the one-per-iteration rule cannot starve any
    // of them.
    for (char c : {'K', 'T', 'U'}) {
        EXPECT_GT(std::count(probe.log.begin(), probe.log.end(), c), 0) << c;
    }
    for (size_t i = 0; i + 1 < probe.log.size(); ++i) {
        // Two neighbouring non-'S' letters would mean two timer or tick calls with no object
        // callback between them, that is, within one iteration.
        ASSERT_FALSE(probe.log[i] != 'S' && probe.log[i + 1] != 'S')
            << "two timer/tick calls in one iteration at " << i << ": " << probe.log.substr(i, 2);
    }
    // Freed only after cleanup has unsubscribed it from the loop.
    mirt_semaphore_free(ready);
}

}  // namespace
