// The event relay never holds up the publisher: a full queue latches the newest Tick and drops
// other events, counting them; the reader gets the queued events in order, then the latch.
#include <gtest/gtest.h>

#include <vector>

#include "vesk_timer/vesk_timer_event_relay.h"

namespace {

// remain_s is 100 - elapsed, so elapsed must stay at or below 100.
VeskTimerEvent tick(uint32_t elapsed) {
    VeskTimerEvent event = {};
    event.type = VeskTimerEventTypeTick;
    event.time = {elapsed, 100 - elapsed};
    return event;
}

VeskTimerEvent state(VeskTimerState value) {
    VeskTimerEvent event = {};
    event.type = VeskTimerEventTypeStateChanged;
    event.state = value;
    return event;
}

// Pops with a zero timeout until pop fails. It returns the queued events in order, then the
// latched Tick if any.
std::vector<VeskTimerEvent> drain(VeskTimerEventRelay* relay) {
    std::vector<VeskTimerEvent> out;
    VeskTimerEvent event;
    while (vesk_timer_event_relay_pop(relay, &event, 0)) out.push_back(event);
    return out;
}

// With capacity 2, tick(1) and Rest fill the queue. tick(2) is latched, Work is dropped (dropped
// count 1), and tick(3) replaces the latched tick(2). So three events come out, the last being
// tick(3).
TEST(VeskEventRelay, AFullQueueLatchesTheNewestTickAndDropsTheRest) {
    VeskTimerEventRelay* relay = vesk_timer_event_relay_alloc(2);
    const VeskTimerEvent pushed[] = {tick(1), state(VeskTimerStateRest), tick(2),
                                     state(VeskTimerStateWork), tick(3)};
    for (const VeskTimerEvent& e : pushed) vesk_timer_event_relay_push(&e, relay);
    const std::vector<VeskTimerEvent> got = drain(relay);
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0].time.elapsed_s, 1u);
    EXPECT_EQ(got[1].state, VeskTimerStateRest);
    EXPECT_EQ(got[2].type, VeskTimerEventTypeTick);
    EXPECT_EQ(got[2].time.elapsed_s, 3u);
    EXPECT_EQ(vesk_timer_event_relay_dropped(relay), 1u);

    // Drained: events queue again.
    const VeskTimerEvent later = state(VeskTimerStateIdle);
    vesk_timer_event_relay_push(&later, relay);
    const std::vector<VeskTimerEvent> again = drain(relay);
    ASSERT_EQ(again.size(), 1u);
    EXPECT_EQ(again[0].state, VeskTimerStateIdle);
    vesk_timer_event_relay_free(relay);
}

TEST(VeskEventRelay, NothingPushedNothingRead) {
    VeskTimerEventRelay* relay = vesk_timer_event_relay_alloc(4);
    VeskTimerEvent event;
    // On an empty relay, pop waits out the 10 timeout and reports false.
    EXPECT_FALSE(vesk_timer_event_relay_pop(relay, &event, 10));
    vesk_timer_event_relay_free(relay);
}

}  // namespace
