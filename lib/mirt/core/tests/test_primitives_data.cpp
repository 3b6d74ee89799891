// Message queues, stream buffers, publish/subscribe hubs and observable states.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "mirt/core/event_loop.h"
#include "mirt/core/event_loop_contracts.h"
#include "mirt/core/kernel.h"
#include "mirt/core/message_queue.h"
#include "mirt/core/pubsub.h"
#include "mirt/core/state.h"
#include "mirt/core/stream_buffer.h"
#include "test_core_support.h"

using core_test::eventually;
using core_test::in_isr;
using core_test::now_ms;

namespace {

// Asks the contract whether the object is ready now: In is true when something can be read, Out
// when there is room to write, as the empty-queue checks show.
bool level(const MirtEventLoopContract& contract, void* object, MirtEventLoopEvent direction) {
    return contract.get_level(object, direction);
}

// A queue of two uint32_t messages, filled to `fill` before each case.
struct QueueCase {
    // Used as the gtest parameter name, so each name must be unique and a valid identifier.
    const char* name;
    // Messages put before the operation, from 0 up to the capacity of 2.
    uint32_t fill;
    bool put;  // else get
    bool from_isr;
    // Passes nullptr as the message buffer; every such case expects a parameter error.
    bool null_message;
    // Milliseconds, as the check against now_ms() shows; 0 means do not wait.
    uint32_t timeout;
    MirtStatus status;
};

class MessageQueueStatus : public testing::TestWithParam<QueueCase> {};

TEST_P(MessageQueueStatus, Codes) {
    const QueueCase& c = GetParam();
    MirtMessageQueue* queue = mirt_message_queue_alloc(2, sizeof(uint32_t));
    // Fills with zero timeout so setup can never block.
    for (uint32_t i = 0; i < c.fill; i++) ASSERT_EQ(mirt_message_queue_put(queue, &i, 0), 0);
    uint32_t message = 7;
    void* pointer = c.null_message ? nullptr : &message;
    auto op = [&] {
        return c.put ? mirt_message_queue_put(queue, pointer, c.timeout)
                     : mirt_message_queue_get(queue, pointer, c.timeout);
    };
    uint64_t start = now_ms();
    // Cases marked from_isr run the operation through in_isr.
    MirtStatus status = c.from_isr ? in_isr(op) : op();
    EXPECT_EQ(status, c.status);
    // A timed-out call must have waited at least the requested time.
    if (c.status == MirtStatusErrorTimeout) {
        EXPECT_GE(now_ms() - start, c.timeout);
    }
    // The count changes only on success: +1 for put, -1 for get, e.g. get_ok starts with 1 message
    // and ends with 0.
    int32_t change = c.status != MirtStatusOk ? 0 : (c.put ? 1 : -1);
    EXPECT_EQ(int32_t(mirt_message_queue_get_count(queue)), int32_t(c.fill) + change);
    // Space plus count always equals the capacity of 2, after failures as well.
    EXPECT_EQ(mirt_message_queue_get_space(queue) + mirt_message_queue_get_count(queue), 2u);
    mirt_message_queue_free(queue);
}

// From an interrupt a nonzero timeout is rejected as a parameter error rather than waited on.
INSTANTIATE_TEST_SUITE_P(
    Cases, MessageQueueStatus,
    testing::Values(
        QueueCase{"put_ok", 0, true, false, false, 0, MirtStatusOk},
        QueueCase{"put_full_no_wait", 2, true, false, false, 0, MirtStatusErrorResource},
        QueueCase{"put_full_times_out", 2, true, false, false, 10, MirtStatusErrorTimeout},
        QueueCase{"put_null", 0, true, false, true, 0, MirtStatusErrorParameter},
        QueueCase{"get_ok", 1, false, false, false, 0, MirtStatusOk},
        QueueCase{"get_empty_no_wait", 0, false, false, false, 0, MirtStatusErrorResource},
        QueueCase{"get_empty_times_out", 0, false, false, false, 10, MirtStatusErrorTimeout},
        QueueCase{"get_null", 1, false, false, true, 0, MirtStatusErrorParameter},
        QueueCase{"isr_put_ok", 0, true, true, false, 0, MirtStatusOk},
        QueueCase{"isr_put_with_timeout", 0, true, true, false, 5, MirtStatusErrorParameter},
        QueueCase{"isr_put_full", 2, true, true, false, 0, MirtStatusErrorResource},
        QueueCase{"isr_get_ok", 2, false, true, false, 0, MirtStatusOk},
        QueueCase{"isr_get_with_timeout", 2, false, true, false, 5, MirtStatusErrorParameter}),
    [](const testing::TestParamInfo<QueueCase>& info) { return std::string(info.param.name); });

// Four rounds of two puts then two gets pass 8 messages through 3 slots, so both ends wrap around
// the ring several times.
TEST(MessageQueue, CopiesInOrderAcrossWrapAndLevels) {
    struct Message {
        uint32_t id;
        char text[12];
    };
    MirtMessageQueue* queue = mirt_message_queue_alloc(3, sizeof(Message));
    const MirtEventLoopContract& contract = mirt_message_queue_event_loop_contract;
    EXPECT_EQ(mirt_message_queue_get_capacity(queue), 3u);
    EXPECT_EQ(mirt_message_queue_get_message_size(queue), sizeof(Message));
    // An empty queue is not readable but is writable.
    EXPECT_FALSE(level(contract, queue, MirtEventLoopEventIn));
    EXPECT_TRUE(level(contract, queue, MirtEventLoopEventOut));
    uint32_t next_put = 0, next_get = 0;
    for (int round = 0; round < 4; round++) {  // wraps the ring several times
        for (int i = 0; i < 2; i++) {
            Message m{next_put, {}};
            // The text repeats the sequence number, so order and the copied contents are checked
            // together.
            snprintf(m.text, sizeof(m.text), "m%u", next_put++);
            ASSERT_EQ(mirt_message_queue_put(queue, &m, 0), MirtStatusOk);
        }
        EXPECT_TRUE(level(contract, queue, MirtEventLoopEventIn));
        for (int i = 0; i < 2; i++) {
            Message m{};
            ASSERT_EQ(mirt_message_queue_get(queue, &m, 0), MirtStatusOk);
            EXPECT_EQ(m.id, next_get);
            EXPECT_EQ(std::string(m.text), "m" + std::to_string(next_get++));
        }
    }
    Message filler{};
    // Three puts fill the queue, after which it is no longer writable.
    for (int i = 0; i < 3; i++) ASSERT_EQ(mirt_message_queue_put(queue, &filler, 0), MirtStatusOk);
    EXPECT_FALSE(level(contract, queue, MirtEventLoopEventOut));
    // Reset is refused from an interrupt with MirtStatusErrorISR; from a thread it empties the
    // queue.
    EXPECT_EQ(in_isr([&] { return mirt_message_queue_reset(queue); }), MirtStatusErrorISR);
    EXPECT_EQ(mirt_message_queue_reset(queue), MirtStatusOk);
    EXPECT_EQ(mirt_message_queue_get_count(queue), 0u);
    mirt_message_queue_free(queue);
}

// With a capacity of 1 and one message already in, the producer's put has to block.
TEST(MessageQueue, BlockedPutResumesWhenRoomAppears) {
    MirtMessageQueue* queue = mirt_message_queue_alloc(1, sizeof(uint32_t));
    uint32_t first = 1, second = 2;
    ASSERT_EQ(mirt_message_queue_put(queue, &first, 0), MirtStatusOk);
    std::atomic<bool> put_done{false};
    std::thread producer([&] {
        EXPECT_EQ(mirt_message_queue_put(queue, &second, MirtWaitForever), MirtStatusOk);
        put_done = true;
    });
    // 10 ms lets the producer reach its blocking put; put_done still false shows it is waiting.
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_FALSE(put_done.load());
    uint32_t got = 0;
    EXPECT_EQ(mirt_message_queue_get(queue, &got, 0), MirtStatusOk);
    EXPECT_EQ(got, 1u);
    // The 1000 ms wait gives the resumed producer time to complete its put of 2.
    EXPECT_EQ(mirt_message_queue_get(queue, &got, 1000), MirtStatusOk);
    EXPECT_EQ(got, 2u);
    producer.join();
    mirt_message_queue_free(queue);
}

TEST(StreamBuffer, SendsWhatFitsAndWraps) {
    // Capacity 8 bytes, trigger level 1.
    MirtStreamBuffer* buffer = mirt_stream_buffer_alloc(8, 1);
    const MirtEventLoopContract& contract = mirt_stream_buffer_event_loop_contract;
    EXPECT_FALSE(level(contract, buffer, MirtEventLoopEventIn));
    // A send larger than the free space copies what fits, here the first 8 of 10 bytes, and
    // returns that count.
    EXPECT_EQ(mirt_stream_buffer_send(buffer, "0123456789", 10, 0), 8u);
    EXPECT_EQ(mirt_stream_buffer_spaces_available(buffer), 0u);
    EXPECT_FALSE(level(contract, buffer, MirtEventLoopEventOut));
    uint64_t start = now_ms();
    // On a full buffer the send waits out its 10 ms and returns 0.
    EXPECT_EQ(mirt_stream_buffer_send(buffer, "x", 1, 10), 0u);
    EXPECT_GE(now_ms() - start, 10u);

    std::string received;
    char chunk[5];
    // Each round takes up to 5 bytes and adds 3. Round 0 takes "01234" leaving "567" and adds
    // "0ab"; round 1 takes "5670a" leaving "b" and adds "1ab". The writes wrap past the end of the
    // 8-byte storage while reads stay in order.
    for (int round = 0; round < 5; round++) {
        size_t n = mirt_stream_buffer_receive(buffer, chunk, 5, 0);
        received.append(chunk, n);
        std::string more = std::to_string(round) + "ab";
        EXPECT_EQ(mirt_stream_buffer_send(buffer, more.data(), more.size(), 0), more.size());
    }
    while (size_t n = mirt_stream_buffer_receive(buffer, chunk, 5, 0)) received.append(chunk, n);
    EXPECT_EQ(received, "012345670ab1ab2ab3ab4ab");
    EXPECT_EQ(mirt_stream_buffer_bytes_available(buffer), 0u);
    // From an interrupt, a receive on the empty buffer returns 0 at once despite its 100 ms
    // timeout.
    EXPECT_EQ(in_isr([&] { return mirt_stream_buffer_receive(buffer, chunk, 5, 100); }), 0u);
    EXPECT_TRUE(mirt_stream_buffer_reset(buffer));
    mirt_stream_buffer_free(buffer);
}

TEST(StreamBuffer, BlockedReaderWakesAtTriggerLevel) {
    core_test::start_runtime();
    // 16 bytes of capacity with a trigger level of 4.
    MirtStreamBuffer* buffer = mirt_stream_buffer_alloc(16, 4);
    struct Reader {
        MirtStreamBuffer* buffer;
        std::atomic<bool> receiving{false};
        std::atomic<size_t> got{0};
        std::atomic<bool> done{false};
    } reader{buffer};
    // The reader is a runtime thread so that its kernel task state can be queried.
    MirtThread* thread = mirt_thread_alloc_ex(
        "Reader", 2048,
        [](void* context) -> int32_t {
            auto* r = static_cast<Reader*>(context);
            char data[16];
            r->receiving = true;
            r->got = mirt_stream_buffer_receive(r->buffer, data, sizeof(data), MirtWaitForever);
            r->done = true;
            return 0;
        },
        &reader);
    mirt_thread_start(thread);
    // Blocked inside the receive, not on the way to it.
    auto reader_blocked = [&] {
        return reader.receiving.load() &&
               mirt_kernel_task_get_state(mirt_thread_get_id(thread)) == MirtKernelTaskStateBlocked;
    };
    ASSERT_TRUE(eventually(reader_blocked));
    // Below the trigger level the reader sleeps on; a wake here would return 3 bytes.
    EXPECT_EQ(mirt_stream_buffer_send(buffer, "abc", 3, 0), 3u);
    EXPECT_FALSE(reader.done.load());
    // The fourth byte reaches the trigger level and the reader wakes with all 4 bytes.
    EXPECT_EQ(mirt_stream_buffer_send(buffer, "d", 1, 0), 1u);
    // join returns once the reader's function has returned, so got is final.
    mirt_thread_join(thread);
    mirt_thread_free(thread);
    EXPECT_EQ(reader.got.load(), 4u);
    // A reader that finds bytes below the trigger level takes them without waiting.
    mirt_stream_buffer_send(buffer, "xy", 2, 0);
    char data[4];
    EXPECT_EQ(mirt_stream_buffer_receive(buffer, data, sizeof(data), 1000), 2u);
    mirt_stream_buffer_free(buffer);
}

TEST(StreamBuffer, EventLoopSubscriberIsNotifiedAtTriggerLevel) {
    // Same trigger level of 4, this time observed through an event loop subscribed for input.
    MirtStreamBuffer* buffer = mirt_stream_buffer_alloc(16, 4);
    std::atomic<MirtEventLoop*> loop_ptr{nullptr};
    struct Seen {
        std::mutex mutex;
        std::vector<size_t> calls;
    } seen;
    struct Ctx {
        MirtStreamBuffer* buffer;
        Seen* seen;
    } ctx{buffer, &seen};
    // The loop is allocated, subscribed, run and freed on its own thread; loop_ptr is published
    // only after the subscription, so the sends below cannot precede it.
    std::thread loop_thread([&] {
        MirtEventLoop* loop = mirt_event_loop_alloc();
        mirt_event_loop_subscribe_stream_buffer(
            loop, buffer, MirtEventLoopEventIn,
            [](MirtEventLoopObject*, void* context) {
                auto* c = static_cast<Ctx*>(context);
                char data[16];
                size_t n = mirt_stream_buffer_receive(c->buffer, data, sizeof(data), 0);
                std::lock_guard lock(c->seen->mutex);
                c->seen->calls.push_back(n);
            },
            &ctx);
        loop_ptr = loop;
        mirt_event_loop_run(loop);
        mirt_event_loop_unsubscribe(loop, buffer);
        mirt_event_loop_free(loop);
    });
    ASSERT_TRUE(eventually([&] { return loop_ptr.load() != nullptr; }));
    auto calls = [&] {
        std::lock_guard lock(seen.mutex);
        return seen.calls;
    };
    mirt_stream_buffer_send(buffer, "ab", 2, 0);
    mirt_stream_buffer_send(buffer, "c", 1, 0);
    // With 3 bytes in, below the trigger level, 30 ms passes without any callback.
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_TRUE(calls().empty());
    mirt_stream_buffer_send(buffer, "d", 1, 0);
    EXPECT_TRUE(eventually([&] { return !calls().empty(); }));
    // Stopping from this thread ends mirt_event_loop_run, after which the loop thread unsubscribes
    // and frees the loop.
    mirt_event_loop_stop(loop_ptr);
    loop_thread.join();
    ASSERT_FALSE(calls().empty());
    // The first callback found all 4 bytes that had built up by the time the trigger level was
    // reached.
    EXPECT_EQ(calls()[0], 4u);
    mirt_stream_buffer_free(buffer);
}

struct PubSubRecord {
    std::vector<std::string> calls;
};

// context is a pair of the shared record and this subscriber's label; message is a NUL-terminated
// string.
void record_call(const void* message, void* context) {
    auto* pair = static_cast<std::pair<PubSubRecord*, const char*>*>(context);
    pair->first->calls.push_back(std::string(pair->second) + ":" +
                                 static_cast<const char*>(message));
}

// Publishing calls subscribers newest first; unsubscribing one removes only that subscriber from
// later publishes.
TEST(PubSub, NewestSubscriberFirst) {
    MirtPubSub* pubsub = mirt_pubsub_alloc();
    PubSubRecord record;
    char text[] = "m1";
    // With no subscribers, publishing records nothing.
    mirt_pubsub_publish(pubsub, text);  // nobody listens: nothing happens
    std::pair<PubSubRecord*, const char*> a{&record, "a"}, b{&record, "b"}, c{&record, "c"};
    MirtPubSubSubscription* sa = mirt_pubsub_subscribe(pubsub, record_call, &a);
    MirtPubSubSubscription* sb = mirt_pubsub_subscribe(pubsub, record_call, &b);
    MirtPubSubSubscription* sc = mirt_pubsub_subscribe(pubsub, record_call, &c);
    mirt_pubsub_publish(pubsub, text);
    EXPECT_EQ(record.calls, (std::vector<std::string>{"c:m1", "b:m1", "a:m1"}));
    record.calls.clear();
    mirt_pubsub_unsubscribe(pubsub, sb);
    char second[] = "m2";
    mirt_pubsub_publish(pubsub, second);
    EXPECT_EQ(record.calls, (std::vector<std::string>{"c:m2", "a:m2"}));
    mirt_pubsub_unsubscribe(pubsub, sa);
    mirt_pubsub_unsubscribe(pubsub, sc);
    mirt_pubsub_free(pubsub);
}

TEST(PubSub, CallbacksRunInThePublisherThread) {
    MirtPubSub* pubsub = mirt_pubsub_alloc();
    // Atomic, because the callback writes it on the publishing thread.
    std::atomic<MirtKernelTaskHandle> caller{nullptr};
    MirtPubSubSubscription* sub = mirt_pubsub_subscribe(
        pubsub,
        [](const void*, void* context) {
            *static_cast<std::atomic<MirtKernelTaskHandle>*>(context) = mirt_kernel_task_current();
        },
        &caller);
    MirtKernelTaskHandle publisher = nullptr;
    std::thread([&] {
        publisher = mirt_kernel_task_current();
        mirt_pubsub_publish(pubsub, nullptr);
    }).join();
    // The callback saw the publisher's task, so it ran on that thread during the publish call.
    EXPECT_EQ(caller.load(), publisher);
    mirt_pubsub_unsubscribe(pubsub, sub);
    mirt_pubsub_free(pubsub);
}

struct Point {
    int32_t x, y;
};

struct StateLog {
    std::vector<std::string> calls;
};

// Each Tag value gives a separate function sharing one StateLog, so the log shows which subscriber
// ran.
template <int Tag>
void state_record(const void* item, void* context) {
    const auto* p = static_cast<const Point*>(item);
    static_cast<StateLog*>(context)->calls.push_back(
        std::to_string(Tag) + ":" + std::to_string(p->x) + "," + std::to_string(p->y));
}

TEST(State, SubscribersSeeEveryChangeOldestFirst) {
    MirtState* state = mirt_state_alloc(sizeof(Point));
    Point out{9, 9};
    // A fresh state reads as all zero; the 9,9 starting values show that get overwrote them.
    mirt_state_get(state, &out);
    EXPECT_EQ(out.x, 0);  // starts zeroed
    EXPECT_EQ(out.y, 0);

    StateLog log;
    Point start{1, 2};
    mirt_state_set(state, &start);
    // Subscribing calls the callback at once with the current value.
    MirtStateSub* first = mirt_state_subscribe(state, state_record<1>, &log);
    EXPECT_EQ(log.calls, (std::vector<std::string>{"1:1,2"}));  // called at once
    MirtStateSub* second = mirt_state_subscribe(state, state_record<2>, &log);
    log.calls.clear();

    Point next{3, 4};
    mirt_state_set(state, &next);
    // acquire gives direct access to the stored value; release then notifies subscribers with the
    // changed value, oldest first, just as set does.
    auto* in_place = static_cast<Point*>(mirt_state_acquire(state));
    in_place->y = 40;
    mirt_state_release(state);
    EXPECT_EQ(log.calls, (std::vector<std::string>{"1:3,4", "2:3,4", "1:3,40", "2:3,40"}));
    mirt_state_get(state, &out);
    EXPECT_EQ(out.y, 40);

    mirt_state_unsubscribe(first);
    log.calls.clear();
    mirt_state_set(state, &start);
    // After the first subscriber is gone only the second hears the change.
    EXPECT_EQ(log.calls, (std::vector<std::string>{"2:1,2"}));
    mirt_state_unsubscribe(second);
    mirt_state_free(state);
}

}  // namespace
