// Mutexes, semaphores and event flags: status codes, time-outs, interrupt rules, waking across
// threads and the event-loop levels they report.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <iterator>
#include <string>
#include <thread>

#include "mirt/core/event_flag.h"
#include "mirt/core/event_loop_contracts.h"
#include "mirt/core/kernel.h"
#include "mirt/core/mutex.h"
#include "mirt/core/semaphore.h"
#include "test_core_support.h"

using core_test::eventually;
using core_test::in_isr;
using core_test::Latch;
using core_test::now_ms;

namespace {

// Levels as an event loop would read them.
bool level(const MirtEventLoopContract& contract, void* object, MirtEventLoopEvent direction) {
    // Reads the level through the primitive's contract. In means something can be taken, and Out
    // means there is room to give.
    return contract.get_level(object, direction);
}

// Holds `mutex` on another thread until the returned latch is opened.
struct Holder {
    // `taken` is opened by the holder thread once it owns the mutex. `release` is opened by the
    // destructor to let it go.
    Latch taken, release;
    std::thread thread;
    explicit Holder(MirtMutex* mutex) {
        thread = std::thread([this, mutex] {
            EXPECT_EQ(mirt_mutex_acquire(mutex, MirtWaitForever), MirtStatusOk);
            taken.open();
            release.wait();
            EXPECT_EQ(mirt_mutex_release(mutex), MirtStatusOk);
        });
        // Blocks until the other thread owns the mutex, so the mutex is held elsewhere when
        // construction returns.
        taken.wait();
    }
    ~Holder() {
        // Opens the latch first so the thread can release the mutex and exit. Joining without that
        // would block forever.
        release.open();
        thread.join();
    }
};

TEST(Mutex, StatusCodes) {
    MirtMutex* mutex = mirt_mutex_alloc(MirtMutexTypeNormal);
    const MirtEventLoopContract& contract = mirt_mutex_event_loop_contract;
    EXPECT_EQ(mirt_mutex_get_owner(mutex), nullptr);
    // A free mutex reports In (can be taken).
    EXPECT_TRUE(level(contract, mutex, MirtEventLoopEventIn));
    EXPECT_EQ(mirt_mutex_release(mutex), MirtStatusErrorResource);  // not held

    {
        Holder other(mutex);
        EXPECT_NE(mirt_mutex_get_owner(mutex), nullptr);
        EXPECT_NE(mirt_mutex_get_owner(mutex), mirt_kernel_task_current());
        // While another thread holds it, In is false but Out stays true.
        EXPECT_FALSE(level(contract, mutex, MirtEventLoopEventIn));
        EXPECT_TRUE(level(contract, mutex, MirtEventLoopEventOut));
        // A zero timeout fails at once with ErrorResource, while a nonzero timeout below ends in
        // ErrorTimeout after at least that long.
        EXPECT_EQ(mirt_mutex_acquire(mutex, 0), MirtStatusErrorResource);
        uint64_t start = now_ms();
        EXPECT_EQ(mirt_mutex_acquire(mutex, 10), MirtStatusErrorTimeout);
        EXPECT_GE(now_ms() - start, 10u);
        EXPECT_EQ(mirt_mutex_release(mutex), MirtStatusErrorResource);  // held by the other
        // The owner can be read from interrupt context and gives the same answer there.
        EXPECT_EQ(in_isr([&] { return mirt_mutex_get_owner(mutex); }), mirt_mutex_get_owner(mutex));
    }

    // The Holder has released by now, so the mutex is free. The ISR error comes from the calling
    // context alone.
    EXPECT_EQ(in_isr([&] { return mirt_mutex_acquire(mutex, 0); }), MirtStatusErrorISR);
    EXPECT_EQ(mirt_mutex_acquire(mutex, 0), MirtStatusOk);
    EXPECT_EQ(mirt_mutex_get_owner(mutex), mirt_kernel_task_current());
    EXPECT_EQ(mirt_mutex_acquire(mutex, 0), MirtStatusErrorResource);  // plain: not twice
    EXPECT_EQ(in_isr([&] { return mirt_mutex_release(mutex); }), MirtStatusErrorISR);
    EXPECT_EQ(mirt_mutex_release(mutex), MirtStatusOk);
    EXPECT_EQ(mirt_mutex_get_owner(mutex), nullptr);
    mirt_mutex_free(mutex);
}

TEST(Mutex, RecursiveNeedsAsManyReleases) {
    MirtMutex* mutex = mirt_mutex_alloc(MirtMutexTypeRecursive);
    for (int i = 0; i < 3; i++) ASSERT_EQ(mirt_mutex_acquire(mutex, 0), MirtStatusOk);
    std::atomic<MirtStatus> other{MirtStatusOk};
    for (int i = 0; i < 3; i++) {
        // Each probe thread is joined at once. After 0, 1 and 2 of the 3 releases the count is
        // still above zero, so the other thread must fail every time.
        std::thread([&] { other = mirt_mutex_acquire(mutex, 0); }).join();
        EXPECT_EQ(other.load(), MirtStatusErrorResource) << "after " << i << " releases";
        EXPECT_EQ(mirt_mutex_release(mutex), MirtStatusOk);
    }
    // The third release in the loop brought the count to zero. A fourth finds the mutex not held.
    EXPECT_EQ(mirt_mutex_release(mutex), MirtStatusErrorResource);
    std::thread([&] {
        other = mirt_mutex_acquire(mutex, 0);
        mirt_mutex_release(mutex);
    }).join();
    EXPECT_EQ(other.load(), MirtStatusOk);
    mirt_mutex_free(mutex);
}

TEST(Mutex, WaiterGetsItOnRelease) {
    MirtMutex* mutex = mirt_mutex_alloc(MirtMutexTypeNormal);
    std::atomic<bool> acquired{false};
    std::thread waiter;
    {
        Holder other(mutex);
        // Starts while the Holder owns the mutex, so the waiter blocks in acquire.
        waiter = std::thread([&] {
            EXPECT_EQ(mirt_mutex_acquire(mutex, MirtWaitForever), MirtStatusOk);
            acquired = true;
            mirt_mutex_release(mutex);
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        // After 10 ms the waiter is still blocked. Leaving the scope runs ~Holder, whose release
        // wakes it.
        EXPECT_FALSE(acquired.load());
    }
    waiter.join();
    EXPECT_TRUE(acquired.load());
    mirt_mutex_free(mutex);
}

struct SemaphoreCase {
    const char* name;
    uint32_t max;
    uint32_t initial;
};

class Semaphore : public testing::TestWithParam<SemaphoreCase> {};

TEST_P(Semaphore, CountsBetweenZeroAndMaximum) {
    const SemaphoreCase& c = GetParam();
    MirtSemaphore* sem = mirt_semaphore_alloc(c.max, c.initial);
    const MirtEventLoopContract& contract = mirt_semaphore_event_loop_contract;
    EXPECT_EQ(mirt_semaphore_get_count(sem), c.initial);
    // Space is what release can still add. For counting_partial that is 5 - 2 = 3.
    EXPECT_EQ(mirt_semaphore_get_space(sem), c.max - c.initial);
    EXPECT_EQ(level(contract, sem, MirtEventLoopEventIn), c.initial > 0);
    EXPECT_EQ(level(contract, sem, MirtEventLoopEventOut), c.initial < c.max);

    // Fills the semaphore to `max`. A further release fails with ErrorResource both from a thread
    // and from interrupt context.
    for (uint32_t i = c.initial; i < c.max; i++)
        ASSERT_EQ(mirt_semaphore_release(sem), MirtStatusOk);
    EXPECT_EQ(mirt_semaphore_release(sem), MirtStatusErrorResource);
    EXPECT_EQ(in_isr([&] { return mirt_semaphore_release(sem); }), MirtStatusErrorResource);
    EXPECT_FALSE(level(contract, sem, MirtEventLoopEventOut));

    // In interrupt context only timeout 0 is accepted. The ISR acquire takes one and the loop the
    // remaining max - 1 (1 + 4 for counting_partial), leaving the count at 0.
    EXPECT_EQ(in_isr([&] { return mirt_semaphore_acquire(sem, 5); }), MirtStatusErrorParameter);
    EXPECT_EQ(in_isr([&] { return mirt_semaphore_acquire(sem, 0); }), MirtStatusOk);
    for (uint32_t i = 1; i < c.max; i++) ASSERT_EQ(mirt_semaphore_acquire(sem, 0), MirtStatusOk);
    EXPECT_EQ(mirt_semaphore_get_count(sem), 0u);
    EXPECT_FALSE(level(contract, sem, MirtEventLoopEventIn));
    EXPECT_EQ(mirt_semaphore_acquire(sem, 0), MirtStatusErrorResource);
    EXPECT_EQ(in_isr([&] { return mirt_semaphore_acquire(sem, 0); }), MirtStatusErrorResource);
    uint64_t start = now_ms();
    EXPECT_EQ(mirt_semaphore_acquire(sem, 10), MirtStatusErrorTimeout);
    EXPECT_GE(now_ms() - start, 10u);

    // The release comes from interrupt context 10 ms later and must wake the forever wait.
    std::thread giver([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        in_isr([&] { return mirt_semaphore_release(sem); });
    });
    EXPECT_EQ(mirt_semaphore_acquire(sem, MirtWaitForever), MirtStatusOk);
    giver.join();
    mirt_semaphore_free(sem);
}

INSTANTIATE_TEST_SUITE_P(Cases, Semaphore,
                         testing::Values(SemaphoreCase{"binary_empty", 1, 0},
                                         SemaphoreCase{"binary_given", 1, 1},
                                         SemaphoreCase{"counting_partial", 5, 2}),
                         [](const testing::TestParamInfo<SemaphoreCase>& info) {
                             return std::string(info.param.name);
                         });

// `result` is either the word a wait returns or a MirtFlagError code. `left` is the word read
// after the wait.
struct FlagWaitCase {
    const char* name;
    uint32_t preset;
    uint32_t flags;
    uint32_t options;
    uint32_t timeout;
    uint32_t result;
    uint32_t left;
};

class EventFlagWait : public testing::TestWithParam<FlagWaitCase> {};

TEST_P(EventFlagWait, Results) {
    const FlagWaitCase& c = GetParam();
    MirtEventFlag* flag = mirt_event_flag_alloc();
    // Set returns the word after setting, which on a fresh flag is just `preset`.
    EXPECT_EQ(mirt_event_flag_set(flag, c.preset), c.preset);
    uint64_t start = now_ms();
    EXPECT_EQ(mirt_event_flag_wait(flag, c.flags, c.options, c.timeout), c.result);
    // Elapsed time is checked only for the case that expects a time-out.
    if (c.result == MirtFlagErrorTimeout) {
        EXPECT_GE(now_ms() - start, c.timeout);
    }
    EXPECT_EQ(mirt_event_flag_get(flag), c.left);
    mirt_event_flag_free(flag);
}

// any_clears_requested: with 0b1011 set, waiting for any of 0b0011 returns the whole word 0b1011
// but clears only the requested bits, leaving 0b1000.
INSTANTIATE_TEST_SUITE_P(
    Cases, EventFlagWait,
    testing::Values(
        FlagWaitCase{"any_clears_requested", 0b1011, 0b0011, MirtFlagWaitAny, 0, 0b1011, 0b1000},
        FlagWaitCase{"any_one_of_two", 0b0010, 0b0011, MirtFlagWaitAny, 0, 0b0010, 0},
        FlagWaitCase{"all_no_clear", 0b0011, 0b0011, MirtFlagWaitAll | MirtFlagNoClear, 0, 0b0011,
                     0b0011},
        FlagWaitCase{"all_missing_no_wait", 0b0001, 0b0011, MirtFlagWaitAll, 0,
                     MirtFlagErrorResource, 0b0001},
        FlagWaitCase{"all_missing_times_out", 0b0001, 0b0011, MirtFlagWaitAll, 10,
                     MirtFlagErrorTimeout, 0b0001},
        FlagWaitCase{"top_bit_23", 0x800000, 0x800000, MirtFlagWaitAny, 0, 0x800000, 0}),
    [](const testing::TestParamInfo<FlagWaitCase>& info) { return std::string(info.param.name); });

TEST(EventFlag, WaitAllReturnsOnlyWhenBothBitsAreSet) {
    MirtEventFlag* flag = mirt_event_flag_alloc();
    std::atomic<uint32_t> result{0};
    std::atomic<bool> done{false};
    std::thread waiter([&] {
        result = mirt_event_flag_wait(flag, 0b11, MirtFlagWaitAll, MirtWaitForever);
        done = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // Only bit 0 is checked. The waiter still blocks because WaitAll needs both bits.
    EXPECT_EQ(mirt_event_flag_set(flag, 0b01) & 0b01, 0b01u);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_FALSE(done.load());
    mirt_event_flag_set(flag, 0b10);
    waiter.join();
    EXPECT_EQ(result.load(), 0b11u);
    // Without MirtFlagNoClear the satisfied wait cleared both bits.
    EXPECT_EQ(mirt_event_flag_get(flag), 0u);
    mirt_event_flag_free(flag);
}

TEST(EventFlag, SetClearAndLevels) {
    MirtEventFlag* flag = mirt_event_flag_alloc();
    const MirtEventLoopContract& contract = mirt_event_flag_event_loop_contract;
    // A fresh flag has no bits set, so In is false and Out is true.
    EXPECT_FALSE(level(contract, flag, MirtEventLoopEventIn));
    EXPECT_TRUE(level(contract, flag, MirtEventLoopEventOut));
    EXPECT_EQ(mirt_event_flag_set(flag, 0b0101), 0b0101u);
    EXPECT_EQ(mirt_event_flag_set(flag, 0b0010), 0b0111u);
    EXPECT_TRUE(level(contract, flag, MirtEventLoopEventIn));
    EXPECT_EQ(mirt_event_flag_clear(flag, 0b0011), 0b0111u);  // the word before
    EXPECT_EQ(mirt_event_flag_get(flag), 0b0100u);
    EXPECT_EQ(mirt_event_flag_set(flag, MIRT_EVENT_FLAG_BITS_MASK), MIRT_EVENT_FLAG_BITS_MASK);
    // Out turns false only once every bit in the mask is set. In is true as soon as any bit is
    // set.
    EXPECT_FALSE(level(contract, flag, MirtEventLoopEventOut));
    // Clear from interrupt context works directly and, as in thread context, returns the word
    // before.
    EXPECT_EQ(in_isr([&] { return mirt_event_flag_clear(flag, MIRT_EVENT_FLAG_BITS_MASK); }),
              MIRT_EVENT_FLAG_BITS_MASK);
    EXPECT_EQ(mirt_event_flag_get(flag), 0u);
    mirt_event_flag_free(flag);
}

TEST(EventFlag, InterruptSetIsDeferredToTheTimerThread) {
    MirtEventFlag* flag = mirt_event_flag_alloc();
    // The ISR call returns the requested bits at once, although they are applied later on the
    // timer thread. The 1000 wait covers that delay.
    EXPECT_EQ(in_isr([&] { return mirt_event_flag_set(flag, 0b100); }), 0b100u);
    EXPECT_EQ(mirt_event_flag_wait(flag, 0b100, MirtFlagWaitAny, 1000), 0b100u);

    // With the timer thread busy and its queue full, the handler gets -3.
    Latch release;
    std::atomic<bool> busy{false};
    struct Blocker {
        Latch* release;
        std::atomic<bool>* busy;
    } blocker{&release, &busy};
    // Occupies the timer thread with a call that sets `busy` and then blocks on `release`.
    // Deferred sets queue up behind it.
    ASSERT_TRUE(mirt_kernel_timer_pend_call(
        [](void* context, uint32_t) {
            auto* b = static_cast<Blocker*>(context);
            *b->busy = true;
            b->release->wait();
        },
        &blocker, 0));
    ASSERT_TRUE(eventually([&] { return busy.load(); }));
    // Fills the timer queue with deferred sets. `i % 24` keeps each bit within 0..23.
    for (size_t i = 0; i < MIRT_KERNEL_TIMER_QUEUE_LENGTH; i++) {
        ASSERT_EQ(in_isr([&] { return mirt_event_flag_set(flag, 1u << (i % 24)); }),
                  1u << (i % 24));
    }
    EXPECT_EQ(in_isr([&] { return mirt_event_flag_set(flag, 0b1); }), MirtFlagErrorResource);
    // The blocked timer thread has applied none of the queued sets.
    EXPECT_EQ(mirt_event_flag_get(flag), 0u);  // nothing applied yet
    release.open();
    // Once released, the queued sets run in turn. All of 0xFFFF can appear only if at least 16
    // sets, for bits 0 to 15, were queued.
    EXPECT_EQ(mirt_event_flag_wait(flag, 0xFFFF, MirtFlagWaitAll, 1000), 0xFFFFu);
    mirt_event_flag_free(flag);
}

// Request/reply hand-offs where the answer comes while the waiter is still looking, around the
// moment it gives up looking (10 to 70 us, depending on its recent waits), and long after it went
// to sleep: no answer may be lost in between.
TEST(EventFlag, ReplyIsSeenWhetherTheWaiterSpinsOrSleeps) {
    constexpr uint32_t kRequest = 1u, kReply = 2u;
    // The delays fall on both sides of the 10 us and 70 us limits named above, from immediate
    // replies to ones long after the waiter slept.
    const int delays_us[] = {0, 1, 9, 11, 30, 65, 75, 120, 2000};
    MirtEventFlag* requests = mirt_event_flag_alloc();
    MirtEventFlag* replies = mirt_event_flag_alloc();
    std::atomic<int> delay_us{0};
    constexpr int kRounds = 40;
    // 40 rounds for each of the 9 delays, 360 request/reply pairs in all.
    const int total = kRounds * (int)std::size(delays_us);
    std::thread server([&] {
        // Ends when the client stops asking (after a lost reply).
        for (int i = 0; i < total; i++) {
            // The 2000 timeout lets the server return once the client has stopped asking, so the
            // join below cannot hang.
            if (mirt_event_flag_wait(requests, kRequest, MirtFlagWaitAny, 2000) != kRequest) return;
            const auto until = std::chrono::steady_clock::now() +
                               std::chrono::microseconds(delay_us.load());
            // Busy-waits instead of sleeping so the reply delay holds at microsecond scale.
            while (std::chrono::steady_clock::now() < until) {
            }
            mirt_event_flag_set(replies, kReply);
        }
    });
    // Returns false on the first reply not seen within 1000. The remaining rounds for that delay
    // are skipped.
    const auto round_trips = [&](int delay) {
        delay_us = delay;
        for (int round = 0; round < kRounds; round++) {
            mirt_event_flag_set(requests, kRequest);
            if (mirt_event_flag_wait(replies, kReply, MirtFlagWaitAny, 1000) != kReply) {
                return false;
            }
        }
        return true;
    };
    for (int delay : delays_us) {
        if (!round_trips(delay)) {
            ADD_FAILURE() << "reply lost after " << delay << " us";
            // Stops asking after a lost reply. The server then times out on its next wait and
            // returns.
            break;
        }
    }
    server.join();
    mirt_event_flag_free(replies);
    mirt_event_flag_free(requests);
}

}  // namespace
