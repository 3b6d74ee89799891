// The lottie_animation module on a headless front display, fed by the running lottie service:
// frames reach the display, slot overrides change colours, bad files leave the canvas empty,
// frames are skipped while the GUI lock is held elsewhere, and freeing stops the frames.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <thread>

#include "applications/services/storage/tests/storage_fixture.h"
#include "gui/modules/lottie_animation.h"
#include "lottie/lottie.h"
#include "lottie_fixture.h"
#include "mirt/core/record.h"
#include "mirt/core/thread.h"
#include "support/module_fixture.h"
#include "ui/canvas.h"

namespace {

class LottieAnimationTest : public ModuleTest {
protected:
    static void SetUpTestSuite() { service_ = lottie_test_env().service; }

    static std::string put(const std::string& name, const std::string& content) {
        return lottie_test_put("anim_" + name, content);
    }
    static std::string sample(const std::string& name) {
        return put(name, lottie_test_sample(name));
    }

    // Polls `done` under the GUI lock (the display redrawn first) until it holds or 20 s pass.
    bool wait_shown(const std::function<bool()>& done) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (std::chrono::steady_clock::now() < deadline) {
            ui_lock();
            render(GuiDisplayIdFront);
            const bool ok = done();
            ui_unlock();
            if (ok) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return false;
    }

    static ui_obj* canvas_of(LottieAnimation* animation) {
        return ui_obj_get_child(lottie_animation_get_base(animation), 0);
    }

    static inline LottieService* service_ = nullptr;
};

TEST_F(LottieAnimationTest, FramesReachTheDisplayAndSlotsRecolourThem) {
    ui_display* front = display(GuiDisplayIdFront);
    ui_lock();
    LottieAnimation* animation = lottie_animation_alloc(root(GuiDisplayIdFront));
    ASSERT_TRUE(lottie_animation_set_source(animation, sample("pulse_dot_72x16.json").c_str()));
    ui_obj* canvas = canvas_of(animation);
    EXPECT_EQ(ui_canvas_get_image(canvas)->w, 72);
    EXPECT_EQ(ui_canvas_get_image(canvas)->h, 16);
    EXPECT_EQ(ui_canvas_get_image(canvas)->cf, ui_cf::ARGB8888_PREMULTIPLIED);
    ui_unlock();
    // The dot's centre in the file's colour (1, 0.4, 0), then in the override's blue.
    EXPECT_TRUE(wait_shown([&] { return pixel(front, 36, 8) == 0xFF6600u; }));
    EXPECT_EQ(pixel(front, 2, 2), 0u);  // outside the dot: transparent over black
    ui_lock();
    EXPECT_TRUE(
        lottie_animation_override_slot(animation, R"({"dot_color":{"p":{"a":0,"k":[0,0,1,1]}}})"));
    EXPECT_FALSE(lottie_animation_override_slot(animation, R"({"other":{"p":{"a":0,"k":1}}})"));
    ui_unlock();
    EXPECT_TRUE(wait_shown([&] { return pixel(front, 36, 8) == 0x0000FFu; }));
    ui_lock();
    lottie_animation_free(animation);
    ui_unlock();
}

TEST_F(LottieAnimationTest, BadFileLeavesTheCanvasEmpty) {
    ui_display* front = display(GuiDisplayIdFront);
    ui_lock();
    LottieAnimation* animation = lottie_animation_alloc(root(GuiDisplayIdFront));
    ASSERT_TRUE(lottie_animation_set_source(animation, sample("pulse_dot_72x16.json").c_str()));
    ui_unlock();
    ASSERT_TRUE(wait_shown([&] { return lit_pixels(front) > 0; }));
    ui_lock();
    EXPECT_FALSE(lottie_animation_set_source(animation, put("bad.json", "{oops").c_str()));
    EXPECT_FALSE(lottie_animation_set_source(animation, "/ext/lottie_tests/absent.json"));
    EXPECT_TRUE(ui_obj_has_flag(canvas_of(animation), UI_OBJ_FLAG_HIDDEN));
    render(GuiDisplayIdFront);
    EXPECT_EQ(lit_pixels(front), 0u);
    lottie_animation_free(animation);
    ui_unlock();
}

TEST_F(LottieAnimationTest, FramesAreSkippedWhileTheLockIsHeldAndStopAtFree) {
    // A witness task on the same lottie thread: it keeps getting frames while this thread holds
    // the GUI lock, so the module's callback gives up on the lock instead of waiting for it.
    const std::string fast = put("fast.json", lottie_test_document(32, 16, "100", 50));
    FrameSink witness;
    LottieServiceTask* task = lottie_service_task_alloc(service_, FrameSink::callback, &witness);
    ASSERT_TRUE(lottie_service_task_set_source(task, fast.c_str()));
    witness.set_size(32 * 16 * 4);

    ui_lock();
    LottieAnimation* animation = lottie_animation_alloc(root(GuiDisplayIdFront));
    ASSERT_TRUE(lottie_animation_set_source(animation, fast.c_str()));
    ui_unlock();
    ASSERT_TRUE(wait_shown([&] { return lit_pixels(display(GuiDisplayIdFront)) > 0; }));

    ui_lock();
    const uint8_t* buf = ui_canvas_get_buffer(canvas_of(animation));
    const std::vector<uint8_t> before(buf, buf + 32 * 16 * 4);
    ASSERT_TRUE(lottie_service_task_start(task));
    EXPECT_TRUE(witness.wait_for(8));
    EXPECT_EQ(std::vector<uint8_t>(buf, buf + before.size()), before);  // nothing copied
    // Freed while playing: the task goes before the canvas (ASan sees a late copy).
    lottie_animation_free(animation);
    ui_unlock();
    const size_t seen = witness.count();
    EXPECT_TRUE(witness.wait_for(seen + 5));
    lottie_service_task_free(task);
}

}  // namespace
