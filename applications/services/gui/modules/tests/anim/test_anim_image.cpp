// anim_image: loading through the storage service, playback on a manual tick (ranges, waiting
// ranges, loops, callbacks, frame rates) and the load-error placeholder.
#include <gtest/gtest.h>

#include "anim/anim_image_fixture.h"
#include "log_capture.h"

namespace {

// One frame per pass of play(): 1000 ms / 10 fps = 100 ms, the step each pass advances the tick
// by.
constexpr uint32_t kPeriod = 100;  // AnimShape's default 10 fps

// Collects what the animation's callbacks report; tests reset it with Counter() between cases so
// counts do not carry over.
struct Counter {
    int completed = 0;
    std::vector<uint32_t> frame_calls;
};

void count_completed(void* context) {
    static_cast<Counter*>(context)->completed++;
}

// Frame callback that logs each call and names frame_idx + 3 as the next frame to be called at:
// armed at 2 it runs at 2, 5 and 8, then asks for 11, which a 10-frame file never shows.
uint32_t every_third(uint32_t frame_idx, void* context) {
    static_cast<Counter*>(context)->frame_calls.push_back(frame_idx);
    return frame_idx + 3;
}

class AnimImageTest : public AnimTest {
protected:
    // Writes a.anim, replacing any earlier one, with the given frame count and rate, loads it on
    // the front display and routes completion into counter; the load must succeed.
    AnimImage* load(uint32_t frames, uint32_t fps = 10) {
        AnimShape shape;
        shape.frame_count = frames;
        shape.fps = fps;
        AnimImage* anim = anim_image_alloc(root(GuiDisplayIdFront));
        EXPECT_TRUE(anim_image_set_source(anim, put_anim("a.anim", shape).c_str()));
        anim_image_set_completed_callback(anim, count_completed, &counter);
        return anim;
    }
    Counter counter;
};

TEST_F(AnimImageTest, LoadShowsFrameZeroAndLoopsTheWholeFile) {
    AnimImage* anim = load(3);
    EXPECT_TRUE(anim_image_is_loaded(anim));
    EXPECT_EQ(anim_image_get_frame_count(anim), 3u);
    EXPECT_EQ(shown_frame(anim), 0);
    // Three frames with the whole file looping: each 100 ms pass advances one frame and wraps
    // after frame 2, and a looping range never calls the completed callback.
    EXPECT_EQ(play(anim, 7, kPeriod), (std::vector<int>{1, 2, 0, 1, 2, 0, 1}));
    EXPECT_TRUE(anim_image_is_playing(anim));
    EXPECT_EQ(counter.completed, 0);
    // The frame reaches the display: frame 1 is byte 0x84 in every channel.
    render(GuiDisplayIdFront);
    EXPECT_EQ(pixel(display(GuiDisplayIdFront), 0, 0), 0x848484u);
    EXPECT_EQ(pixel(display(GuiDisplayIdFront), 3, 1), 0x848484u);
    EXPECT_EQ(pixel(display(GuiDisplayIdFront), 4, 0), 0u);  // the frame is 4 x 2
}

// Begin and end are inclusive and capped to the last frame (9 of 10). The first frame shows at
// once; a one-shot range holds its end and completes once; a looping one wraps to begin. In
// both_capped, begin 40 becomes 9, so only frame 9 ever shows.
TEST_F(AnimImageTest, RangesPlayOnceOrLoopAndAreCapped) {
    struct Case {
        const char* name;
        uint32_t begin, end;
        bool loop;
        int first;                // shown at once
        std::vector<int> played;  // the next passes
        int completed;
        bool playing;
    } cases[] = {
        {"once", 2, 4, false, 2, {3, 4, 4, 4}, 1, false},
        {"loop", 2, 4, true, 2, {3, 4, 2, 3}, 0, true},
        {"end_capped", 7, 50, false, 7, {8, 9, 9}, 1, false},
        {"both_capped", 40, 50, false, 9, {9, 9}, 1, false},
        {"single_frame_once", 5, 5, false, 5, {5, 5}, 1, false},
        {"single_frame_loop", 5, 5, true, 5, {5, 5}, 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        counter = Counter();
        AnimImage* anim = load(10);
        // The last argument false applies the range at once instead of after the current pass.
        anim_image_set_range(anim, c.begin, c.end, c.loop, false);
        EXPECT_EQ(shown_frame(anim), c.first);
        EXPECT_EQ(play(anim, int(c.played.size()), kPeriod), c.played);
        EXPECT_EQ(counter.completed, c.completed);
        EXPECT_EQ(anim_image_is_playing(anim), c.playing);
        anim_image_free(anim);
    }
}

TEST_F(AnimImageTest, WaitingRangeFollowsTheCurrentLoopsPass) {
    AnimImage* anim = load(10);
    anim_image_set_range(anim, 0, 3, true, false);
    EXPECT_EQ(play(anim, 2, kPeriod), (std::vector<int>{1, 2}));
    // Queued until the looping 0..3 pass reaches frame 3, then 5..9 plays once, giving 3, 5, ...,
    // 9 and holding at 9.
    anim_image_set_range(anim, 5, 9, false, true);
    EXPECT_EQ(shown_frame(anim), 2);  // nothing jumps
    EXPECT_EQ(play(anim, 8, kPeriod), (std::vector<int>{3, 5, 6, 7, 8, 9, 9, 9}));
    EXPECT_EQ(counter.completed, 1);
    EXPECT_FALSE(anim_image_is_playing(anim));
    AnimImageRange range = anim_image_get_range(anim);
    EXPECT_EQ(range.begin_idx, 5u);
    EXPECT_EQ(range.end_idx, 9u);
}

TEST_F(AnimImageTest, ImmediateRangeDropsTheWaitingOne) {
    AnimImage* anim = load(10);
    anim_image_set_range(anim, 5, 9, false, true);
    // The immediate range replaces the queued 5..9: 1..2 plays once, holds at 2 and completes, and
    // the queued range never starts.
    anim_image_set_range(anim, 1, 2, false, false);
    EXPECT_EQ(play(anim, 3, kPeriod), (std::vector<int>{2, 2, 2}));
    EXPECT_EQ(counter.completed, 1);
}

TEST_F(AnimImageTest, StopStartRewindAndLoopFlag) {
    AnimImage* anim = load(5);
    EXPECT_EQ(play(anim, 2, kPeriod), (std::vector<int>{1, 2}));
    anim_image_stop(anim);
    EXPECT_FALSE(anim_image_is_playing(anim));
    // While stopped, passing time leaves frame 2 on show.
    EXPECT_EQ(play(anim, 3, kPeriod), (std::vector<int>{2, 2, 2}));
    anim_image_start(anim);  // reopens the file and goes on where it was
    EXPECT_EQ(play(anim, 2, kPeriod), (std::vector<int>{3, 4}));
    // The next pass shows frame 0, the start of the whole-file range.
    anim_image_rewind(anim);
    EXPECT_EQ(play(anim, 2, kPeriod), (std::vector<int>{0, 1}));
    // With loop off the range ends at frame 4: one completion, then frame 4 holds.
    anim_image_set_loop(anim, false);
    EXPECT_EQ(play(anim, 4, kPeriod), (std::vector<int>{2, 3, 4, 4}));
    EXPECT_EQ(counter.completed, 1);
    anim_image_start(anim);  // after the end: from the range's first frame again
    EXPECT_EQ(play(anim, 2, kPeriod), (std::vector<int>{0, 1}));
}

TEST_F(AnimImageTest, FrameRatesDriveTheTimerPeriod) {
    AnimImage* fast = load(4, 30);
    // 1000 / 30 = 33.3, truncated to 33 ms.
    EXPECT_EQ(anim_image_get_period_ms(fast), 33u);
    // One-millisecond steps: the next frame comes at the 33rd.
    std::vector<int> shown = play(fast, 33, 1);
    // Passes 1 to 32 (ticks +1 to +32 ms) still show frame 0; pass 33 reaches the period.
    EXPECT_EQ(std::count(shown.begin(), shown.end(), 0), 32);
    EXPECT_EQ(shown.back(), 1);
    anim_image_free(fast);

    AnimImage* every_pass = load(4, 0);
    // A rate of 0 gives a period of 0 instead of a division.
    EXPECT_EQ(anim_image_get_period_ms(every_pass), 0u);
    // No time passes at all: one frame per pass of the timer handler.
    EXPECT_EQ(play(every_pass, 5, 0), (std::vector<int>{1, 2, 3, 0, 1}));
}

TEST_F(AnimImageTest, FrameCallbackNamesItsNextFrame) {
    AnimImage* anim = load(10);
    // Armed for frame 2; every_third shows why the second lap's frame 2 is not reported.
    anim_image_set_frame_callback(anim, 2, every_third, &counter);
    play(anim, 12, kPeriod);  // frames 1..9, 0, 1, 2
    EXPECT_EQ(counter.frame_calls, (std::vector<uint32_t>{2, 5, 8}));
}

TEST_F(AnimImageTest, L8FramesOnTheBackDisplay) {
    AnimShape shape;
    shape.bytes_per_pixel = 1;
    shape.width = 160;
    shape.height = 80;
    AnimImage* anim = anim_image_alloc(root(GuiDisplayIdBack));
    ASSERT_TRUE(anim_image_set_source(anim, put_anim("back.anim", shape).c_str()));
    play(anim, 1, kPeriod);
    render(GuiDisplayIdBack);
    // One pass shows frame 1, grey 0x84 copied into all three channels; the 160 x 80 frame covers
    // the whole back display, so every pixel is lit.
    EXPECT_EQ(pixel(display(GuiDisplayIdBack), 159, 79), 0x848484u);
    EXPECT_EQ(lit_pixels(display(GuiDisplayIdBack)), 160u * 80u);
}

struct BadFileCase {
    const char* name;
    std::string bytes;  // empty name: the file is not created
    bool create;
    std::vector<std::string> log;
};

// Default shape: 28-byte header plus 3 frames of 4 x 2 x 3 = 24 bytes makes 100 bytes; the extra
// byte makes 101, as the expected log shows.
std::string one_byte_long() {
    return anim_file_bytes(AnimShape{}) + "x";
}
// One above 100, the highest rate the header tests accept.
std::string fps_101() {
    AnimShape s;
    s.fps = 101;
    return anim_file_bytes(s);
}

TEST_F(AnimImageTest, BadFilesShowThePlaceholderAndIgnoreControls) {
    const BadFileCase cases[] = {
        {"missing", "", false, {"Failed to open file /ext/anim/missing"}},
        {"short_header", std::string(27, '\0'), true, {"Failed to read file header"}},
        {"one_byte_long",
         one_byte_long(),
         true,
         {"Frames: 3, BPP: 3, Width: 4, Height: 2", "Incorrect file size: 101. Expected size: 100",
          "Corrupt or invalid file"}},
        {"fps_101",
         fps_101(),
         true,
         {"Unsupported fps: 101. Must be less than 100", "Corrupt or invalid file"}},
    };
    for (const BadFileCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::string path = "/ext/anim/" + std::string(c.name);
        // missing is never written, so opening fails; short_header is 27 bytes, one short of the
        // 28-byte header.
        if (c.create) put_file(c.name, c.bytes);
        AnimImage* anim = anim_image_alloc(root(GuiDisplayIdFront));
        // Capture starts after alloc, so only the lines set_source writes are compared.
        LogCapture log;
        EXPECT_FALSE(anim_image_set_source(anim, path.c_str()));
        EXPECT_EQ(log.messages("AnimImage"), c.log);
        EXPECT_FALSE(anim_image_is_loaded(anim));
        // Start and a range on an unloaded image must leave it not playing.
        anim_image_start(anim);
        anim_image_set_range(anim, 0, 1, true, false);
        EXPECT_FALSE(anim_image_is_playing(anim));
        // The 9 x 9 placeholder: some of its pixels are lit, nothing outside it.
        render(GuiDisplayIdFront);
        EXPECT_GT(lit_pixels(display(GuiDisplayIdFront)), 0u);
        for (int32_t x = 9; x < 72; x++) EXPECT_EQ(pixel(display(GuiDisplayIdFront), x, 4), 0u);
        anim_image_free(anim);
    }
}

TEST_F(AnimImageTest, FileCutShortWhilePlayingStopsPlayback) {
    AnimImage* anim = load(10);
    play(anim, 2, kPeriod);
    // The card's file loses its tail: reading frame 3 onwards fails.
    std::filesystem::resize_file(storage.ext_dir() + "/anim/a.anim",
                                 ANIM_FILE_HEADER_SIZE + 24 * 3);
    // Frames are 4 x 2 x 3 = 24 bytes, so the cut keeps frames 0 to 2; the first of the next
    // passes fails on frame 3 and stops playback, so the rest read nothing and only one line is
    // logged.
    LogCapture log;
    play(anim, 3, kPeriod);
    EXPECT_FALSE(anim_image_is_playing(anim));
    EXPECT_EQ(log.messages("AnimImage"),
              (std::vector<std::string>{"Failed to read a frame from file"}));
}

TEST_F(AnimImageTest, ASecondSourceReplacesTheFirst) {
    AnimImage* anim = load(10);
    AnimShape small;
    small.frame_count = 2;
    small.fps = 0;
    // The second file replaces the first's count and rate: with 2 frames at fps 0,
    // zero-millisecond passes show 1, 0, 1.
    ASSERT_TRUE(anim_image_set_source(anim, put_anim("b.anim", small).c_str()));
    EXPECT_EQ(anim_image_get_frame_count(anim), 2u);
    EXPECT_EQ(play(anim, 3, 0), (std::vector<int>{1, 0, 1}));
}

TEST_F(AnimImageTest, RangeEndBeforeBeginIsFatal) {
    // The threadsafe style runs the death statement in a freshly started copy of the test binary
    // instead of a plain fork.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    AnimImage* anim = load(10);
    // The crashing child leaves no volume folder behind.
    EXPECT_EXIT(
        {
            std::filesystem::remove_all(storage.root());
            anim_image_set_range(anim, 4, 3, false, false);
        },
        testing::ExitedWithCode(3), "mirt_check failed");
}

}  // namespace
