// Event loop: watched objects, pending callbacks, custom events, stop, signals, heap use.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <string>
#include <thread>
#include <vector>

#include "mirt/core/event_flag.h"
#include "mirt/core/event_loop.h"
#include "mirt/core/event_loop_timer.h"
#include "mirt/core/kernel.h"
#include "mirt/core/log.h"
#include "mirt/core/memmgr.h"
#include "mirt/core/message_queue.h"
#include "mirt/core/semaphore.h"
#include "mirt/core/thread.h"
#include "test_event_loop_util.h"

using namespace event_loop_test;

namespace {

// OR-ing enumerators yields an integer. This turns the combined bits back into the enum type that
// the subscribe functions take.
MirtEventLoopEvent ev(uint32_t bits) {
    return static_cast<MirtEventLoopEvent>(bits);
}

// ---- Level-triggered backlog and fairness ----

struct QueueReader {
    // Every invocation is counted, whether or not a message is taken.
    int calls = 0;
    // When false, the callback leaves messages in the queue, so the queue stays ready.
    bool drain = true;
    // Values in the order taken, so the test can check first-in first-out delivery.
    std::vector<uint32_t> got;
};

// Takes at most one message per call, with a zero timeout. Draining the backlog therefore depends
// on the loop calling again while the queue is still non-empty.
void read_one_message(MirtEventLoopObject* object, void* context) {
    auto* reader = static_cast<QueueReader*>(context);
    reader->calls++;
    if (!reader->drain) return;
    uint32_t value = 0;
    EXPECT_EQ(mirt_message_queue_get(static_cast<MirtMessageQueue*>(object), &value, 0),
              MirtStatusOk);
    reader->got.push_back(value);
}

TEST(EventLoopObjects, LevelSubscriptionDeliversBacklogOneMessagePerCall) {
    MirtMessageQueue* queue = mirt_message_queue_alloc(8, sizeof(uint32_t));
    // The backlog is queued before the loop exists. It is already present at subscription rather
    // than arriving as a new notification.
    for (uint32_t value : {11u, 22u, 33u}) {
        ASSERT_EQ(mirt_message_queue_put(queue, &value, 0), MirtStatusOk);
    }
    QueueReader reader;
    MirtEventLoopTimer* stop = nullptr;
    ASSERT_TRUE(run_loop_thread(
        [&](MirtEventLoop* loop) {
            mirt_event_loop_subscribe_message_queue(loop, queue, MirtEventLoopEventIn,
                                                    read_one_message, &reader);
            // stop_after ends the run at 50; by then the three messages must have come one per
            // call.
            stop = stop_after(loop, 50);
        },
        [&](MirtEventLoop* loop) {
            mirt_event_loop_unsubscribe(loop, queue);
            mirt_event_loop_timer_free(stop);
        }));
    // Three calls and no fourth: once the queue is empty, the level subscription stops calling.
    EXPECT_EQ(reader.calls, 3);
    EXPECT_EQ(reader.got, (std::vector<uint32_t>{11, 22, 33}));
    mirt_message_queue_free(queue);
}

// Records the order of callbacks as letters: A and B for the two objects, T for timer fires.
struct Trace {
    std::string log;
    MirtEventLoop* loop = nullptr;
    int timer_fires = 0;
    int timer_limit = 0;
};

void trace_a(MirtEventLoopObject*, void* context) {
    static_cast<Trace*>(context)->log += 'A';
}
void trace_b(MirtEventLoopObject*, void* context) {
    static_cast<Trace*>(context)->log += 'B';
}
// Stops the loop on the fire that reaches timer_limit, so the log ends with exactly that many T
// entries.
void trace_timer_and_stop_at_limit(void* context) {
    auto* trace = static_cast<Trace*>(context);
    trace->log += 'T';
    if (++trace->timer_fires == trace->timer_limit) mirt_event_loop_stop(trace->loop);
}

TEST(EventLoopObjects, UndrainedObjectsAreCalledAgainInTurnWithOtherWork) {
    // Two semaphores that stay ready: neither callback takes the count.
    MirtSemaphore* first = mirt_semaphore_alloc(1, 1);
    MirtSemaphore* second = mirt_semaphore_alloc(1, 1);
    Trace trace;
    trace.timer_limit = 5;
    MirtEventLoopTimer* timer = nullptr;
    ASSERT_TRUE(run_loop_thread(
        [&](MirtEventLoop* loop) {
            trace.loop = loop;
            mirt_event_loop_subscribe_semaphore(loop, first, MirtEventLoopEventIn, trace_a, &trace);
            mirt_event_loop_subscribe_semaphore(loop, second, MirtEventLoopEventIn, trace_b,
                                                &trace);
            timer = mirt_event_loop_timer_alloc(loop, trace_timer_and_stop_at_limit,
                                                MirtEventLoopTimerTypePeriodic, &trace);
            // Period 2, while both semaphores are ready in every iteration. If ready objects
            // starved the timer, it would never reach its limit and the run would not stop here.
            mirt_event_loop_timer_start(timer, 2);
        },
        [&](MirtEventLoop* loop) {
            mirt_event_loop_unsubscribe(loop, first);
            mirt_event_loop_unsubscribe(loop, second);
            mirt_event_loop_timer_free(timer);
        }));

    // Exactly five: stopping on the fifth fire ends the run before a sixth.
    EXPECT_EQ(std::count(trace.log.begin(), trace.log.end(), 'T'), 5);
    // Object callbacks went on between the timer's fires...
    const size_t first_fire = trace.log.find('T');
    ASSERT_NE(first_fire, std::string::npos);
    EXPECT_NE(trace.log.find_first_of("AB", first_fire), std::string::npos);
    // ...and the two ready objects took turns, one callback each per iteration.
    std::string objects = trace.log;
    std::erase(objects, 'T');
    // Enough object callbacks for the alternation checks below to mean something.
    ASSERT_GT(objects.size(), 10u);
    EXPECT_EQ(objects.find("AA"), std::string::npos);
    EXPECT_EQ(objects.find("BB"), std::string::npos);
    mirt_semaphore_free(first);
    mirt_semaphore_free(second);
}

// ---- Edge and level triggering of an event flag ----

struct FlagCase {
    const char* name;
    // Subscribe with MirtEventLoopEventFlagEdge.
    bool edge;
    // The callback clears every bit, so a level subscription sees the flag not ready.
    bool clear_in_callback;
    // True: exactly FLAG_SETS calls expected. False: more than that.
    bool expect_one_call_per_set;
};

class EventLoopFlagTriggering : public testing::TestWithParam<FlagCase> {};

// State shared by the setter timer and the flag callback. The two timers are made in the setup
// lambda and freed in the teardown lambda.
struct FlagDriver {
    MirtEventFlag* flag = nullptr;
    MirtEventLoop* loop = nullptr;
    MirtEventLoopTimer* setter = nullptr;
    MirtEventLoopTimer* stop = nullptr;
    bool clear = false;
    int sets = 0;
    int calls = 0;
};

// Number of set operations the setter timer makes before handing over to the stop timer.
constexpr int FLAG_SETS = 5;

void flag_set_by_timer(void* context) {
    auto* driver = static_cast<FlagDriver*>(context);
    // Cycles through bits 0, 1 and 2, so the fourth and fifth sets hit bits that are already set
    // unless a callback cleared them. The edge case still expects one call per set operation.
    mirt_event_flag_set(driver->flag, 1u << (driver->sets % 3));
    if (++driver->sets == FLAG_SETS) {
        // The setter stops itself and arms the stop timer with 20, leaving time after the last set
        // for any extra calls to show.
        mirt_event_loop_timer_stop(driver->setter);
        mirt_event_loop_timer_start(driver->stop, 20);
    }
}

void flag_called(MirtEventLoopObject* object, void* context) {
    auto* driver = static_cast<FlagDriver*>(context);
    driver->calls++;
    if (driver->clear) {
        // Clears every bit, so a level subscription sees the flag not ready until the next set.
        mirt_event_flag_clear(static_cast<MirtEventFlag*>(object), MIRT_EVENT_FLAG_BITS_MASK);
    }
}

TEST_P(EventLoopFlagTriggering, CallsPerSetOperation) {
    const FlagCase& c = GetParam();
    FlagDriver driver;
    driver.flag = mirt_event_flag_alloc();
    driver.clear = c.clear_in_callback;
    ASSERT_TRUE(run_loop_thread(
        [&](MirtEventLoop* loop) {
            driver.loop = loop;
            const uint32_t flags = c.edge ? MirtEventLoopEventFlagEdge : 0u;
            mirt_event_loop_subscribe_event_flag(
                loop, driver.flag, ev(MirtEventLoopEventIn | flags), flag_called, &driver);
            driver.setter = mirt_event_loop_timer_alloc(loop, flag_set_by_timer,
                                                        MirtEventLoopTimerTypePeriodic, &driver);
            driver.stop =
                mirt_event_loop_timer_alloc(loop, stop_loop, MirtEventLoopTimerTypeOnce, loop);
            mirt_event_loop_timer_start(driver.setter, 3);
        },
        [&](MirtEventLoop* loop) {
            mirt_event_loop_unsubscribe(loop, driver.flag);
            mirt_event_loop_timer_free(driver.setter);
            mirt_event_loop_timer_free(driver.stop);
        }));
    EXPECT_EQ(driver.sets, FLAG_SETS);
    // Edge: one call per set, though the bits stay set. Level with clearing: the flag is ready
    // only between a set and its callback. Level without clearing: the flag stays ready and is
    // called in iteration after iteration until the stop, so more than five times.
    if (c.expect_one_call_per_set) {
        EXPECT_EQ(driver.calls, FLAG_SETS);
    } else {
        EXPECT_GT(driver.calls, FLAG_SETS);
    }
    mirt_event_flag_free(driver.flag);
}

INSTANTIATE_TEST_SUITE_P(Cases, EventLoopFlagTriggering,
                         testing::Values(FlagCase{"EdgeBitsStaySet", true, false, true},
                                         FlagCase{"LevelCallbackClears", false, true, true},
                                         FlagCase{"LevelBitsStaySet", false, false, false}),
                         [](const testing::TestParamInfo<FlagCase>& info) {
                             return std::string(info.param.name);
                         });

// ---- Two notifications before the loop wakes ----

class EventLoopCoalescing : public testing::TestWithParam<bool> {};

// seen keeps the bits read in the latest call.
struct CoalesceProbe {
    int calls = 0;
    uint32_t seen = 0;
};

void coalesce_called(MirtEventLoopObject* object, void* context) {
    auto* probe = static_cast<CoalesceProbe*>(context);
    auto* flag = static_cast<MirtEventFlag*>(object);
    probe->calls++;
    // Read before clearing, so it shows every bit set since the previous call.
    probe->seen = mirt_event_flag_get(flag);
    mirt_event_flag_clear(flag, MIRT_EVENT_FLAG_BITS_MASK);
}

TEST_P(EventLoopCoalescing, TwoSetsBeforeTheLoopWakesGiveOneCall) {
    const bool edge = GetParam();
    MirtEventFlag* flag = mirt_event_flag_alloc();
    CoalesceProbe probe;
    MirtEventLoopTimer* stop = nullptr;
    ASSERT_TRUE(run_loop_thread(
        [&](MirtEventLoop* loop) {
            const uint32_t flags = edge ? MirtEventLoopEventFlagEdge : 0u;
            mirt_event_loop_subscribe_event_flag(loop, flag, ev(MirtEventLoopEventIn | flags),
                                                 coalesce_called, &probe);
            // Two sets in the setup, before the loop runs. In both modes they should reach the
            // callback as one call that sees 1 | 2 = 3.
            mirt_event_flag_set(flag, 1);
            mirt_event_flag_set(flag, 2);
            stop = stop_after(loop, 30);
        },
        [&](MirtEventLoop* loop) {
            mirt_event_loop_unsubscribe(loop, flag);
            mirt_event_loop_timer_free(stop);
        }));
    EXPECT_EQ(probe.calls, 1);
    EXPECT_EQ(probe.seen, 3u);
    mirt_event_flag_free(flag);
}

INSTANTIATE_TEST_SUITE_P(Cases, EventLoopCoalescing, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& info) {
                             return std::string(info.param ? "Edge" : "Level");
                         });

// ---- Both directions, woken from another thread ----

struct DirectionProbe {
    MirtEventLoop* loop = nullptr;
    int calls = 0;
    // The readiness subscribed to; the callback then does the opposite operation.
    MirtEventLoopEvent direction = MirtEventLoopEventIn;
};

// Undoes the helper thread's step: In takes the message the helper put, and Out refills the room
// the helper made. It then stops the loop, so one call is all there is.
void direction_called(MirtEventLoopObject* object, void* context) {
    auto* probe = static_cast<DirectionProbe*>(context);
    auto* queue = static_cast<MirtMessageQueue*>(object);
    probe->calls++;
    uint32_t value = 7;
    if (probe->direction == MirtEventLoopEventIn) {
        EXPECT_EQ(mirt_message_queue_get(queue, &value, 0), MirtStatusOk);
    } else {
        EXPECT_EQ(mirt_message_queue_put(queue, &value, 0), MirtStatusOk);
    }
    mirt_event_loop_stop(probe->loop);
}

class EventLoopDirection : public testing::TestWithParam<MirtEventLoopEvent> {};

TEST_P(EventLoopDirection, AnotherThreadMakesTheQueueReady) {
    const MirtEventLoopEvent direction = GetParam();
    // Capacity one, so a single message both makes In ready and makes Out not ready.
    MirtMessageQueue* queue = mirt_message_queue_alloc(1, sizeof(uint32_t));
    uint32_t value = 1;
    // In waits for a message, Out for room: start in the opposite state.
    if (direction == MirtEventLoopEventOut) {
        ASSERT_EQ(mirt_message_queue_put(queue, &value, 0), MirtStatusOk);
    }
    DirectionProbe probe;
    probe.direction = direction;
    std::thread other;
    ASSERT_TRUE(run_loop_thread(
        [&](MirtEventLoop* loop) {
            probe.loop = loop;
            mirt_event_loop_subscribe_message_queue(loop, queue, direction, direction_called,
                                                    &probe);
            // Changes the queue after 10, from outside the loop's thread and with MirtWaitForever.
            // The loop must be woken by the queue changing, since it was not ready at
            // subscription.
            other = std::thread([&] {
                mirt_delay_ms(10);
                uint32_t v = 5;
                if (direction == MirtEventLoopEventIn) {
                    EXPECT_EQ(mirt_message_queue_put(queue, &v, MirtWaitForever), MirtStatusOk);
                } else {
                    EXPECT_EQ(mirt_message_queue_get(queue, &v, MirtWaitForever), MirtStatusOk);
                }
            });
        },
        [&](MirtEventLoop* loop) {
            // The helper must be done with the loop's thread before that thread ends.
            other.join();
            mirt_event_loop_unsubscribe(loop, queue);
        }));
    // One call: the callback restores the not-ready state and stops the loop.
    EXPECT_EQ(probe.calls, 1);
    // The callback undid what the other thread did.
    EXPECT_EQ(mirt_message_queue_get_count(queue), direction == MirtEventLoopEventIn ? 0u : 1u);
    mirt_message_queue_free(queue);
}

INSTANTIATE_TEST_SUITE_P(Cases, EventLoopDirection,
                         testing::Values(MirtEventLoopEventIn, MirtEventLoopEventOut),
                         [](const testing::TestParamInfo<MirtEventLoopEvent>& info) {
                             return std::string(info.param == MirtEventLoopEventIn ? "In" : "Out");
                         });

// ---- Once and unsubscription inside the own callback ----

TEST(EventLoopObjects, OnceSubscriptionIsCalledOnceAndEnds) {
    MirtMessageQueue* queue = mirt_message_queue_alloc(8, sizeof(uint32_t));
    for (uint32_t value : {1u, 2u, 3u}) {
        ASSERT_EQ(mirt_message_queue_put(queue, &value, 0), MirtStatusOk);
    }
    QueueReader reader;
    bool still_subscribed = true;
    MirtEventLoopTimer* stop = nullptr;
    ASSERT_TRUE(run_loop_thread(
        [&](MirtEventLoop* loop) {
            // MirtEventLoopEventFlagOnce ends the subscription after its first callback, although
            // two messages remain.
            mirt_event_loop_subscribe_message_queue(
                loop, queue, ev(MirtEventLoopEventIn | MirtEventLoopEventFlagOnce),
                read_one_message, &reader);
            stop = stop_after(loop, 30);
        },
        [&](MirtEventLoop* loop) {
            still_subscribed = mirt_event_loop_is_subscribed(loop, queue);
            mirt_event_loop_timer_free(stop);
        }));
    EXPECT_EQ(reader.calls, 1);
    EXPECT_FALSE(still_subscribed);
    // Three were queued and the single call took one.
    EXPECT_EQ(mirt_message_queue_get_count(queue), 2u);
    mirt_message_queue_free(queue);
}

// What self_unsubscribing does after removing its own subscription.
enum class SelfAction { Unsubscribe, UnsubscribeAndFree, Resubscribe };

struct SelfProbe {
    MirtEventLoop* loop = nullptr;
    MirtSemaphore* semaphore = nullptr;
    SelfAction action = SelfAction::Unsubscribe;
    int calls = 0;
    int second_calls = 0;
};

// Unsubscribes on its first call, so second_calls can reach at most one while the semaphore stays
// ready.
void second_subscription(MirtEventLoopObject* object, void* context) {
    auto* probe = static_cast<SelfProbe*>(context);
    probe->second_calls++;
    mirt_event_loop_unsubscribe(probe->loop, object);
}

// Runs inside the loop's callback for this very subscription and removes it. The loop must then
// cope with the entry vanishing mid-dispatch, with the object being freed, and with a new
// subscription for the same object added in the same callback.
void self_unsubscribing(MirtEventLoopObject* object, void* context) {
    auto* probe = static_cast<SelfProbe*>(context);
    probe->calls++;
    mirt_event_loop_unsubscribe(probe->loop, object);
    switch (probe->action) {
        case SelfAction::Unsubscribe:
            break;
        case SelfAction::UnsubscribeAndFree:
            // The loop must not look at the object again after this callback.
            mirt_semaphore_free(probe->semaphore);
            probe->semaphore = nullptr;
            break;
        case SelfAction::Resubscribe:
            // Same object with a new callback. The old entry is gone, so this adds a fresh one,
            // which must be called exactly once.
            mirt_event_loop_subscribe_semaphore(probe->loop, probe->semaphore, MirtEventLoopEventIn,
                                                second_subscription, probe);
            break;
    }
}

class EventLoopSelfUnsubscribe : public testing::TestWithParam<SelfAction> {};

TEST_P(EventLoopSelfUnsubscribe, ItemOutlivesItsCallbackAndIsReleased) {
    // Taken before the semaphore exists, so the final comparison includes it. Every variant frees
    // it before the check.
    const size_t heap_before = memmgr_get_free_heap();
    SelfProbe probe;
    probe.action = GetParam();
    probe.semaphore = mirt_semaphore_alloc(1, 1);  // stays ready: the callbacks never take it
    bool subscribed_after = true;
    MirtEventLoopTimer* stop = nullptr;
    ASSERT_TRUE(run_loop_thread(
        [&](MirtEventLoop* loop) {
            probe.loop = loop;
            mirt_event_loop_subscribe_semaphore(loop, probe.semaphore, MirtEventLoopEventIn,
                                                self_unsubscribing, &probe);
            stop = stop_after(loop, 30);
        },
        [&](MirtEventLoop* loop) {
            // Null in the UnsubscribeAndFree case, where the object no longer exists to ask about.
            if (probe.semaphore)
                subscribed_after = mirt_event_loop_is_subscribed(loop, probe.semaphore);
            mirt_event_loop_timer_free(stop);
        }));
    EXPECT_EQ(probe.calls, 1);
    EXPECT_EQ(probe.second_calls, probe.action == SelfAction::Resubscribe ? 1 : 0);
    if (probe.semaphore) {
        EXPECT_FALSE(subscribed_after);
        mirt_semaphore_free(probe.semaphore);
    }
    // Back to the starting level: the entries removed from inside their own callbacks were freed,
    // including the one replaced by a resubscription.
    EXPECT_EQ(memmgr_get_free_heap(), heap_before);
}

INSTANTIATE_TEST_SUITE_P(Cases, EventLoopSelfUnsubscribe,
                         testing::Values(SelfAction::Unsubscribe, SelfAction::UnsubscribeAndFree,
                                         SelfAction::Resubscribe),
                         [](const testing::TestParamInfo<SelfAction>& info) {
                             switch (info.param) {
                                 case SelfAction::Unsubscribe:
                                     return std::string("Unsubscribe");
                                 case SelfAction::UnsubscribeAndFree:
                                     return std::string("UnsubscribeAndFree");
                                 case SelfAction::Resubscribe:
                                     return std::string("Resubscribe");
                             }
                             return std::string("?");
                         });

// ---- Pending callbacks ----

struct PendProbe {
    // Callbacks append letters in call order: S for the object; A, B and C for the pending
    // callbacks.
    std::string log;
    MirtEventLoop* loop = nullptr;
};

void pend_c(void* context) {
    static_cast<PendProbe*>(context)->log += 'C';
}
void pend_a(void* context) {
    auto* probe = static_cast<PendProbe*>(context);
    probe->log += 'A';
    // Pended while the pending callbacks are being run.
    mirt_event_loop_pend_callback(probe->loop, pend_c, probe);
}
void pend_b(void* context) {
    static_cast<PendProbe*>(context)->log += 'B';
}
void pend_object(MirtEventLoopObject*, void* context) {
    static_cast<PendProbe*>(context)->log += 'S';
}

TEST(EventLoopPending, RunInOrderIncludingThosePendedDuringThePass) {
    MirtSemaphore* ready = mirt_semaphore_alloc(1, 1);  // one object callback per iteration
    PendProbe probe;
    MirtEventLoopTimer* stop = nullptr;
    ASSERT_TRUE(run_loop_thread(
        [&](MirtEventLoop* loop) {
            probe.loop = loop;
            mirt_event_loop_subscribe_semaphore(loop, ready, MirtEventLoopEventIn, pend_object,
                                                &probe);
            // Pended in the setup, before the loop's first iteration.
            mirt_event_loop_pend_callback(loop, pend_a, &probe);
            mirt_event_loop_pend_callback(loop, pend_b, &probe);
            stop = stop_after(loop, 10);
        },
        [&](MirtEventLoop* loop) {
            mirt_event_loop_unsubscribe(loop, ready);
            mirt_event_loop_timer_free(stop);
        }));
    // The object's callback comes first in the iteration; C, pended by A, runs in the same pass.
    EXPECT_EQ(probe.log.substr(0, 5), "SABCS");
    // Each pending callback runs once, even though the ready object keeps the loop iterating.
    for (char c : {'A', 'B', 'C'}) {
        EXPECT_EQ(std::count(probe.log.begin(), probe.log.end(), c), 1) << c;
    }
    mirt_semaphore_free(ready);
}

// ---- Custom events ----

struct CustomProbe {
    MirtEventLoop* loop = nullptr;
    std::vector<uint32_t> deliveries;
    // The accumulated bits at which the callback stops the loop. Zero never stops it.
    uint32_t stop_when = 0;
    // OR of every delivery so far.
    uint32_t accumulated = 0;
};

void custom_received(uint32_t events, void* context) {
    auto* probe = static_cast<CustomProbe*>(context);
    probe->deliveries.push_back(events);
    probe->accumulated |= events;
    // Stops once all wanted bits have arrived, however they were split across deliveries.
    if (probe->stop_when && probe->accumulated == probe->stop_when) {
        mirt_event_loop_stop(probe->loop);
    }
}

void install_custom_callback(void* context) {
    auto* probe = static_cast<CustomProbe*>(context);
    // Run as a pending callback, so the custom callback exists only after the setup has raised its
    // bits.
    mirt_event_loop_set_custom_event_callback(probe->loop, custom_received, probe);
}

struct CustomCase {
    const char* name;
    bool callback_late;  // installed by a pending callback after the bits were raised
    std::vector<uint32_t> raised;
    // The single delivery expected.
    uint32_t expected;
};

class EventLoopCustom : public testing::TestWithParam<CustomCase> {};

TEST_P(EventLoopCustom, BitsRaisedBeforeDeliveryArriveOnce) {
    const CustomCase& c = GetParam();
    CustomProbe probe;
    MirtEventLoopTimer* stop = nullptr;
    ASSERT_TRUE(run_loop_thread(
        [&](MirtEventLoop* loop) {
            probe.loop = loop;
            if (c.callback_late) {
                mirt_event_loop_pend_callback(loop, install_custom_callback, &probe);
            } else {
                mirt_event_loop_set_custom_event_callback(loop, custom_received, &probe);
            }
            // All raises happen before the loop runs; the one expected delivery is their OR.
            for (uint32_t bits : c.raised) mirt_event_loop_set_custom_event(loop, bits);
            stop = stop_after(loop, 30);
        },
        [&](MirtEventLoop*) { mirt_event_loop_timer_free(stop); }));
    // Exactly one delivery. {1, 2} gives 3, and three raises of 4 give 4. 8 and 1, raised before
    // any callback existed, are held and arrive as 9 once one is installed.
    EXPECT_EQ(probe.deliveries, std::vector<uint32_t>{c.expected});
}

INSTANTIATE_TEST_SUITE_P(Cases, EventLoopCustom,
                         testing::Values(CustomCase{"OredBits", false, {1, 2}, 3},
                                         CustomCase{"RepeatedBit", false, {4, 4, 4}, 4},
                                         CustomCase{"CallbackSetLater", true, {8, 1}, 9}),
                         [](const testing::TestParamInfo<CustomCase>& info) {
                             return std::string(info.param.name);
                         });

TEST(EventLoopCustomEvents, EveryBitFromAnotherThreadIsDeliveredExactlyOnce) {
    // Bits 0 to 15, one per raise.
    constexpr uint32_t ALL = 0xFFFF;
    CustomProbe probe;
    probe.stop_when = ALL;
    std::thread raiser;
    ASSERT_TRUE(run_loop_thread(
        [&](MirtEventLoop* loop) {
            probe.loop = loop;
            mirt_event_loop_set_custom_event_callback(loop, custom_received, &probe);
            // Raises from a plain host thread, pausing 1 after bits 0, 4, 8 and 12. The loop can
            // wake in between, so deliveries may be split.
            raiser = std::thread([loop] {
                for (uint32_t bit = 0; bit < 16; ++bit) {
                    mirt_event_loop_set_custom_event(loop, 1u << bit);
                    if (bit % 4 == 0) mirt_delay_ms(1);
                }
            });
        },
        [&](MirtEventLoop*) { raiser.join(); }));
    EXPECT_EQ(probe.accumulated, ALL);
    int delivered_bits = 0;
    for (uint32_t events : probe.deliveries) delivered_bits += std::popcount(events);
    // All bits are present and their popcounts add up to exactly 16, so no bit was delivered
    // twice.
    EXPECT_EQ(delivered_bits, 16);
}

// ---- Interrupt context ----

void isr_semaphore_taken(MirtEventLoopObject* object, void* context) {
    // Takes the count released in the simulated interrupt and reports it as 0x100. One accumulator
    // then covers both the object and the custom event.
    auto* probe = static_cast<CustomProbe*>(context);
    EXPECT_EQ(mirt_semaphore_acquire(static_cast<MirtSemaphore*>(object), 0), MirtStatusOk);
    custom_received(0x100, probe);
}

TEST(EventLoopInterrupts, NotificationsFromAnInterruptHandlerWakeTheLoop) {
    // Count 0: not ready until the interrupt releases it.
    MirtSemaphore* semaphore = mirt_semaphore_alloc(1, 0);
    CustomProbe probe;
    probe.stop_when = 0x101;
    std::thread irq;
    ASSERT_TRUE(run_loop_thread(
        [&](MirtEventLoop* loop) {
            probe.loop = loop;
            mirt_event_loop_set_custom_event_callback(loop, custom_received, &probe);
            mirt_event_loop_subscribe_semaphore(loop, semaphore, MirtEventLoopEventIn,
                                                isr_semaphore_taken, &probe);
            irq = std::thread([loop, semaphore] {
                mirt_delay_ms(5);
                // Both notifications are made between mirt_kernel_isr_enter and
                // mirt_kernel_isr_exit, on a thread other than the loop's.
                mirt_kernel_isr_enter();
                EXPECT_EQ(mirt_semaphore_release(semaphore), MirtStatusOk);
                mirt_event_loop_set_custom_event(loop, 1);
                mirt_kernel_isr_exit();
            });
        },
        [&](MirtEventLoop* loop) {
            irq.join();
            mirt_event_loop_unsubscribe(loop, semaphore);
        }));
    // Both arrived: 0x100 from the semaphore callback and 1 from the custom event. The callback
    // stops the loop only once both are in.
    EXPECT_EQ(probe.accumulated, 0x101u);
    mirt_semaphore_free(semaphore);
}

// ---- Stop ----

struct StopProbe {
    // Letters in call order: S for the object, P pending, C custom event, T timer.
    std::string log;
    MirtEventLoop* loop = nullptr;
};

void stop_probe_object(MirtEventLoopObject* object, void* context) {
    auto* probe = static_cast<StopProbe*>(context);
    probe->log += 'S';
    // Taking the count makes the semaphore not ready, so it is called only once.
    EXPECT_EQ(mirt_semaphore_acquire(static_cast<MirtSemaphore*>(object), 0), MirtStatusOk);
}
void stop_probe_pending(void* context) {
    static_cast<StopProbe*>(context)->log += 'P';
}
void stop_probe_custom(uint32_t events, void* context) {
    // Both raises, 2 and 4, must arrive together.
    EXPECT_EQ(events, 6u);
    static_cast<StopProbe*>(context)->log += 'C';
}
void stop_probe_timer(void* context) {
    auto* probe = static_cast<StopProbe*>(context);
    probe->log += 'T';
    // Stops the loop from inside a timer callback.
    mirt_event_loop_stop(probe->loop);
}

TEST(EventLoopStop, StopWithOtherWorkLeavesAtOnceAndTheNextRunDoesTheWork) {
    MirtSemaphore* semaphore = mirt_semaphore_alloc(1, 1);
    StopProbe probe;
    std::string after_first_run;
    MirtEventLoopTimer* timer = nullptr;
    ASSERT_TRUE(run_loop_thread(
        [&](MirtEventLoop* loop) {
            probe.loop = loop;
            // Stop is requested before any work exists; the first run must return without calling
            // anything.
            mirt_event_loop_stop(loop);
            mirt_event_loop_subscribe_semaphore(loop, semaphore, MirtEventLoopEventIn,
                                                stop_probe_object, &probe);
            mirt_event_loop_pend_callback(loop, stop_probe_pending, &probe);
            mirt_event_loop_set_custom_event_callback(loop, stop_probe_custom, &probe);
            mirt_event_loop_set_custom_event(loop, 2);
            mirt_event_loop_set_custom_event(loop, 4);
            timer = mirt_event_loop_timer_alloc(loop, stop_probe_timer, MirtEventLoopTimerTypeOnce,
                                                &probe);
            mirt_event_loop_timer_start(timer, 0);
        },
        [&](MirtEventLoop* loop) {
            after_first_run = probe.log;
            // Nothing was lost: one iteration does the object, the timer request, the pending
            // call and the custom event, then the due timer fires and stops the loop again.
            mirt_event_loop_run(loop);
            mirt_event_loop_unsubscribe(loop, semaphore);
            mirt_event_loop_timer_free(timer);
        }));
    // The stop made the first run return before a single callback.
    EXPECT_EQ(after_first_run, "");
    // Each callback ran once in the second run, and the timer, firing last, ended it.
    EXPECT_EQ(probe.log, "SPCT");
    mirt_semaphore_free(semaphore);
}

// ---- Signals ----

class EventLoopSignal : public testing::Test {
protected:
    // Called for each suite run; the once_flag keeps a repeated run from starting another scrubber
    // thread.
    static void SetUpTestSuite() {
        mirt_thread_init();
        static std::once_flag started;
        // Finished threads are scrubbed here, as the Init thread does on the device.
        std::call_once(started, [] { std::thread(mirt_thread_scrub).detach(); });
    }
};

// A thread's own handler that refuses every signal; mirt_thread_signal passes its false back.
bool custom_signal_callback(uint32_t, void*, void*) {
    return false;
}

struct SignalRun {
    // Install custom_signal_callback before the loop is allocated.
    bool preinstalled = false;
    // Atomic because the loop thread writes these while the test thread reads them.
    std::atomic<MirtEventLoop*> loop{nullptr};
    std::atomic<bool> running{false};
    // Set by the test once it no longer wakes the thread: a thread must not end while another
    // one is still inside a notification of it.
    std::atomic<bool> notifier_done{false};
    // The signal callback seen while the loop exists and after it has been freed.
    MirtThreadSignalCallback during = nullptr;
    MirtThreadSignalCallback after = nullptr;
};

int32_t signal_thread_body(void* context) {
    auto* run = static_cast<SignalRun*>(context);
    MirtThread* self = mirt_thread_get_current();
    // Installed before mirt_event_loop_alloc, which must then leave it in place.
    if (run->preinstalled) mirt_thread_set_signal_callback(self, custom_signal_callback, nullptr);
    MirtEventLoop* loop = mirt_event_loop_alloc();
    run->during = mirt_thread_get_signal_callback(self);
    run->loop = loop;
    // If the signal fails to stop the loop, this still ends the run, and the test fails on elapsed
    // time instead of hanging.
    MirtEventLoopTimer* guard = stop_after(loop, 2000);
    // Set after run->loop, so the test may use run.loop once it sees this.
    run->running = true;
    mirt_event_loop_run(loop);
    mirt_event_loop_timer_free(guard);
    mirt_event_loop_free(loop);
    run->after = mirt_thread_get_signal_callback(self);
    while (!run->notifier_done) mirt_delay_ms(1);
    return 0;
}

TEST_F(EventLoopSignal, ExitSignalStopsTheLoopOfAThreadWithoutOwnHandler) {
    SignalRun run;
    MirtThread* thread = mirt_thread_alloc_ex("SignalLoop", 16384, signal_thread_body, &run);
    mirt_thread_start(thread);
    while (!run.running) mirt_delay_ms(1);
    const uint32_t started = mirt_get_tick();
    EXPECT_FALSE(mirt_thread_signal(thread, 1, nullptr));  // only the exit signal is handled
    // The exit signal reaches the callback that mirt_event_loop_alloc installed, which stops the
    // loop.
    EXPECT_TRUE(mirt_thread_signal(thread, MirtThreadSignalExit, nullptr));
    run.notifier_done = true;
    EXPECT_TRUE(mirt_thread_join(thread));
    EXPECT_LT(mirt_get_tick() - started, 2000u) << "the guard timer ended the loop";
    // The loop had installed a callback of its own.
    EXPECT_NE(run.during, nullptr);
    EXPECT_EQ(run.after, nullptr);  // removed again by mirt_event_loop_free
    mirt_thread_free(thread);
}

TEST_F(EventLoopSignal, ExistingSignalCallbackIsKept) {
    SignalRun run;
    run.preinstalled = true;
    MirtThread* thread = mirt_thread_alloc_ex("SignalKeep", 16384, signal_thread_body, &run);
    mirt_thread_start(thread);
    while (!run.running) mirt_delay_ms(1);
    // The thread's own handler answers with false, and the loop keeps running.
    EXPECT_FALSE(mirt_thread_signal(thread, MirtThreadSignalExit, nullptr));
    // So the test stops the loop directly, from another thread.
    mirt_event_loop_stop(run.loop);
    run.notifier_done = true;
    EXPECT_TRUE(mirt_thread_join(thread));
    // Neither allocating nor freeing the loop replaced the thread's own callback.
    EXPECT_EQ(run.during, custom_signal_callback);
    EXPECT_EQ(run.after, custom_signal_callback);
    mirt_thread_free(thread);
}

// ---- Memory and leftovers ----

void noop_object(MirtEventLoopObject*, void*) {}
void noop(void*) {}

TEST(EventLoopMemory, EverythingReturnsToTheHeapOnFree) {
    MirtSemaphore* semaphore = mirt_semaphore_alloc(1, 1);
    MirtMessageQueue* queue = mirt_message_queue_alloc(2, 4);
    // Measured after the semaphore and queue exist, so only the loop's allocations are counted.
    const size_t heap_before = memmgr_get_free_heap();

    // On the test's own thread: the loop is never run, so pending calls and timer requests are
    // still queued when it is freed.
    MirtEventLoop* loop = mirt_event_loop_alloc();
    mirt_event_loop_subscribe_semaphore(loop, semaphore, MirtEventLoopEventIn, noop_object,
                                        nullptr);
    mirt_event_loop_subscribe_message_queue(loop, queue, MirtEventLoopEventOut, noop_object,
                                            nullptr);
    EXPECT_TRUE(mirt_event_loop_is_subscribed(loop, semaphore));
    EXPECT_TRUE(mirt_event_loop_is_subscribed(loop, queue));
    // Two pending calls and a started periodic timer are queued but never run.
    mirt_event_loop_pend_callback(loop, noop, nullptr);
    mirt_event_loop_pend_callback(loop, noop, nullptr);
    MirtEventLoopTimer* started =
        mirt_event_loop_timer_alloc(loop, noop, MirtEventLoopTimerTypePeriodic, nullptr);
    mirt_event_loop_timer_start(started, 100);
    MirtEventLoopTimer* idle =
        mirt_event_loop_timer_alloc(loop, noop, MirtEventLoopTimerTypeOnce, nullptr);
    // The loop, its subscriptions and its queued requests hold heap.
    EXPECT_LT(memmgr_get_free_heap(), heap_before);

    mirt_event_loop_unsubscribe(loop, semaphore);
    mirt_event_loop_unsubscribe(loop, queue);
    EXPECT_FALSE(mirt_event_loop_is_subscribed(loop, semaphore));
    mirt_event_loop_timer_free(started);
    mirt_event_loop_timer_free(idle);
    // Freed with pending calls and a timer request still queued. The heap returns to its starting
    // level only if free releases them.
    mirt_event_loop_free(loop);
    EXPECT_EQ(memmgr_get_free_heap(), heap_before);

    mirt_semaphore_free(semaphore);
    mirt_message_queue_free(queue);
}

// A log handler that appends every chunk to `text`, with no terminator expected.
struct LogCapture {
    std::string text;
    static void handler(const uint8_t* data, size_t size, void* context) {
        static_cast<LogCapture*>(context)->text.append(reinterpret_cast<const char*>(data), size);
    }
};

TEST(EventLoopMemory, FreeLogsNotificationsNobodyProcessed) {
    LogCapture capture;
    const MirtLogHandler handler = {LogCapture::handler, &capture};
    const MirtLogLevel level = mirt_log_get_level();
    // Debug level, so the loop's messages are not filtered out.
    mirt_log_set_level(MirtLogLevelDebug);
    ASSERT_TRUE(mirt_log_add_handler(handler));

    MirtEventLoop* quiet = mirt_event_loop_alloc();
    mirt_event_loop_free(quiet);
    // Text so far: a loop freed with nothing outstanding must not log the warning.
    const std::string after_quiet = capture.text;

    MirtEventLoop* loop = mirt_event_loop_alloc();
    // A custom event that is raised but never delivered, since this loop is never run.
    mirt_event_loop_set_custom_event(loop, 1);
    mirt_event_loop_free(loop);

    // Removed, and the level restored, before the checks, so later tests neither write into this
    // local capture nor run at debug level.
    EXPECT_TRUE(mirt_log_remove_handler(handler));
    mirt_log_set_level(level);
    EXPECT_EQ(after_quiet.find("Some events"), std::string::npos);
    // The message carries the loop's tag and names the events left unprocessed.
    EXPECT_NE(capture.text.find("[MirtEventLoop] "), std::string::npos) << capture.text;
    EXPECT_NE(capture.text.find("Some events were not processed: 0x10"), std::string::npos)
        << capture.text;
}

}  // namespace
