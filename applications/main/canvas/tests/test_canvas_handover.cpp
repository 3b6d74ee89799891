// The hand-over between a sender and the canvas thread on the canvas's way out: a request that
// reaches the queue after the canvas stopped reading is answered false instead of hanging its
// sender, and a request made once the canvas is closing fails at once.
#include <gtest/gtest.h>

#include <mutex>
#include <thread>

#include "applications/main/canvas/canvas_i.h"
#include "mirt/core/kernel.h"
#include "mirt/core/memmgr.h"
#include "mirt/core/thread.h"

namespace {

constexpr uint32_t kWaitStepsMax = 10000;  // 1 ms each

struct Sender {
    CanvasApp* canvas;
    CanvasElementsArray elements;
    bool result;
};

void start_runtime() {
    static std::once_flag once;
    std::call_once(once, [] {
        mirt_thread_init();
        std::thread(mirt_thread_scrub).detach();
    });
}

int32_t send(void* context) {
    auto* sender = static_cast<Sender*>(context);
    sender->result = canvas_show_elements(sender->canvas, "app", &sender->elements);
    return 0;
}

class CanvasHandover : public ::testing::Test {
protected:
    void SetUp() override {
        start_runtime();
        canvas_ = mirt_new_zeroed<CanvasApp>();
        canvas_->closing.store(false);
        canvas_->event_queue =
            mirt_message_queue_alloc(CANVAS_QUEUE_LENGTH, sizeof(CanvasAppQueueEvent));
        canvas_elements_init(&sender_.elements);
        CanvasElement* element = canvas_elements_push_back(&sender_.elements);
        element->id = mirt_strdup("t");
        element->type = CanvasElementTypeText;
        element->text.text_str = mirt_strdup("hello");
        sender_.canvas = canvas_;
        sender_.result = true;
    }
    void TearDown() override {
        canvas_elements_clear(&sender_.elements);
        mirt_message_queue_free(canvas_->event_queue);
        mirt_free(canvas_);
    }
    CanvasApp* canvas_ = nullptr;
    Sender sender_{};
};

TEST_F(CanvasHandover, RequestQueuedOnTheWayOutIsAnsweredFalse) {
    MirtThread* thread = mirt_thread_alloc_ex("sender", 4096, send, &sender_);
    mirt_thread_start(thread);
    // The sender is now blocked on its request: wait until the request is in the queue.
    uint32_t steps = 0;
    while (mirt_message_queue_get_count(canvas_->event_queue) == 0 && steps++ < kWaitStepsMax) {
        mirt_delay_ms(1);
    }
    ASSERT_EQ(mirt_message_queue_get_count(canvas_->event_queue), 1u);
    canvas_->closing.store(true);
    canvas_app_answer_pending(canvas_);
    ASSERT_TRUE(mirt_thread_join(thread));
    mirt_thread_free(thread);
    EXPECT_FALSE(sender_.result);
    EXPECT_EQ(mirt_message_queue_get_count(canvas_->event_queue), 0u);
}

TEST_F(CanvasHandover, ClosingCanvasRefusesAtOnce) {
    canvas_->closing.store(true);
    EXPECT_FALSE(canvas_show_elements(canvas_, "app", &sender_.elements));
    EXPECT_FALSE(canvas_delete_elements(canvas_, nullptr));
    EXPECT_EQ(mirt_message_queue_get_count(canvas_->event_queue), 0u);
}

}  // namespace
