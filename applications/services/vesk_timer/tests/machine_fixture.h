// A state machine on a controllable clock: the port records the poll, the debounce timer and
// every published event.
#pragma once

#include <gtest/gtest.h>

#include <vector>

#include "vesk_timer/vesk_timer_machine.h"

class MachineTest : public ::testing::Test {
protected:
    static constexpr uint64_t kStart = 1733000000000;  // a whole second

    void SetUp() override { init(vesk_timer_config_default); }

    void init(const VeskTimerConfig& config) {
        vesk_timer_machine_init(&m, &port_, this, &config);
        events.clear();
    }

    VeskTimerConfig config_with(VeskTimerMode mode) {
        VeskTimerConfig config = vesk_timer_config_default;
        config.mode = mode;
        return config;
    }

    // Moves the clock; the poll (when running) sees the new time once.
    void advance_ms(uint64_t ms) {
        now += ms;
        if (poll_running) vesk_timer_update(&m, now);
    }
    // One poll per second, as the 33 ms poll sees it.
    void run_seconds(uint32_t seconds) {
        for (uint32_t i = 0; i < seconds; i++) advance_ms(1000);
    }

    std::vector<VeskTimerEventType> types() const {
        std::vector<VeskTimerEventType> out;
        for (const auto& e : events) out.push_back(e.type);
        return out;
    }
    const VeskTimerEvent& last(VeskTimerEventType type) const {
        for (auto it = events.rbegin(); it != events.rend(); ++it)
            if (it->type == type) return *it;
        ADD_FAILURE() << "no event of type " << (int)type;
        return events.front();
    }
    size_t count(VeskTimerEventType type) const {
        size_t n = 0;
        for (const auto& e : events) n += e.type == type;
        return n;
    }

    VeskTimerMachine m{};
    uint64_t now = kStart;
    bool poll_running = false;
    int poll_starts = 0;
    int debounce_starts = 0;
    std::vector<VeskTimerEvent> events;

private:
    static MachineTest* self(void* context) { return static_cast<MachineTest*>(context); }
    static uint64_t now_ms(void* c) { return self(c)->now; }
    static void poll_start(void* c) {
        self(c)->poll_running = true;
        self(c)->poll_starts++;
    }
    static void poll_stop(void* c) { self(c)->poll_running = false; }
    static void debounce_start(void* c) { self(c)->debounce_starts++; }
    static void publish(const VeskTimerEvent* e, void* c) { self(c)->events.push_back(*e); }
    const VeskTimerPort port_ = {now_ms, poll_start, poll_stop, debounce_start, publish};
};
