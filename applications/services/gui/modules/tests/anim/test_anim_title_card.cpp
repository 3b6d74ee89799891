// anim_title_card: the icon animation, the background wave that hides itself when done, and the
// title and icon bobbing while the wave plays.
#include <gtest/gtest.h>

#include "anim/anim_image_fixture.h"
#include "gui/modules/anim_title_card.h"
#include "gui/modules/label.h"

namespace {

class AnimTitleCardTest : public AnimTest {
protected:
    // Puts the wave where the card looks for it and writes an 8 x 8 icon; both have fps 0, so each
    // ui_timer_handler pass advances one frame without moving the tick.
    void SetUp() override {
        AnimTest::SetUp();
        AnimShape wave;
        wave.width = 72;
        wave.height = 16;
        wave.frame_count = 32;
        wave.fps = 0;  // one frame per timer pass
        std::filesystem::create_directories(storage.ext_dir() + "/apps_assets/gui/animations");
        harness_write_host_file(
            storage.ext_dir() + "/apps_assets/gui/animations/wave_invitation_72x16.anim",
            anim_file_bytes(wave));
        AnimShape icon;
        icon.width = icon.height = 8;
        icon.frame_count = 6;
        icon.fps = 0;
        icon_path = put_anim("icon_8x8.anim", icon);
    }
    // The card's parts: icon, title, background (in the order they were made).
    static AnimImage* part_anim(AnimTitleCard* card, int index) {
        // The child object is used as an AnimImage* for the anim_image calls, so the part order
        // above must hold.
        return reinterpret_cast<AnimImage*>(
            ui_obj_get_child(anim_title_card_get_base(card), index));
    }
    static ui_obj* part(AnimTitleCard* card, int index) {
        return ui_obj_get_child(anim_title_card_get_base(card), index);
    }
    std::string icon_path;
};

TEST_F(AnimTitleCardTest, IconLoadsStoppedAndPlaysARangeOnce) {
    AnimTitleCard* card = anim_title_card_alloc(root(GuiDisplayIdFront));
    ASSERT_TRUE(anim_title_card_set_icon(card, icon_path.c_str()));
    AnimImage* icon = part_anim(card, 0);
    EXPECT_FALSE(anim_image_is_playing(icon));
    // Loaded but stopped: passes leave the icon on frame 0.
    EXPECT_EQ(play(icon, 2, 0), (std::vector<int>{0, 0}));
    // Frame 2 shows at once, then 3 and 4, and the icon stops holding 4.
    anim_title_card_run_icon_anim(card, 2, 4);
    EXPECT_EQ(shown_frame(icon), 2);
    EXPECT_EQ(play(icon, 4, 0), (std::vector<int>{3, 4, 4, 4}));
    EXPECT_FALSE(anim_image_is_playing(icon));
    // A path with no file is refused.
    EXPECT_FALSE(anim_title_card_set_icon(card, "/ext/anim/none.anim"));
}

TEST_F(AnimTitleCardTest, BackgroundWaveBobsTheContentAndHidesWhenDone) {
    AnimTitleCard* card = anim_title_card_alloc(root(GuiDisplayIdFront));
    anim_title_card_set_icon(card, icon_path.c_str());
    anim_title_card_set_title(card, "Focus");
    ui_obj* background = part(card, 2);
    // The background stays hidden and stopped until a run is asked for.
    EXPECT_FALSE(widget_is_visible(widget_from_obj(background)));
    EXPECT_FALSE(anim_image_is_playing(part_anim(card, 2)));

    for (int run = 0; run < 2; run++) {  // the table starts over on every run
        SCOPED_TRACE(run);
        anim_title_card_run_background_anim(card);
        EXPECT_TRUE(widget_is_visible(widget_from_obj(background)));
        // Shift of the title (and the icon) after each of frames 0..31 has been shown.
        std::vector<int32_t> shifts = {
            int32_t(ui_obj_get_style_num(part(card, 1), UI_PROP_TRANSLATE_Y))};
        // Each handler pass shows the next wave frame with no tick needed; the icon must move with
        // the title.
        for (int frame = 1; frame < 32; frame++) {
            ui_timer_handler();
            shifts.push_back(ui_obj_get_style_num(part(card, 1), UI_PROP_TRANSLATE_Y));
            EXPECT_EQ(ui_obj_get_style_num(part(card, 0), UI_PROP_TRANSLATE_Y), shifts.back());
        }
        // Bob profile: up to 2 at frames 6 and 7, back to 0 by frame 12, a second bump of 1 over
        // 24 to 29, and 0 at the end, so the content rests where it began.
        std::vector<int32_t> want(32, 0);
        for (int f = 2; f < 6; f++) want[f] = 1;
        for (int f = 6; f < 8; f++) want[f] = 2;
        for (int f = 8; f < 12; f++) want[f] = 1;
        for (int f = 24; f < 30; f++) want[f] = 1;
        EXPECT_EQ(shifts, want);
        // Right after frame 31 is shown, in that same pass, the background hides and stops.
        EXPECT_FALSE(widget_is_visible(widget_from_obj(background)));
        EXPECT_FALSE(anim_image_is_playing(part_anim(card, 2)));
    }
}

TEST_F(AnimTitleCardTest, WithoutTheWaveNothingShows) {
    // Removed before the card is made, so the card has no wave to load.
    std::filesystem::remove(storage.ext_dir() +
                            "/apps_assets/gui/animations/wave_invitation_72x16.anim");
    AnimTitleCard* card = anim_title_card_alloc(root(GuiDisplayIdFront));
    anim_title_card_run_background_anim(card);
    EXPECT_FALSE(widget_is_visible(widget_from_obj(part(card, 2))));
}

TEST_F(AnimTitleCardTest, GoldenFront) {
    AnimTitleCard* card = anim_title_card_alloc(root(GuiDisplayIdFront));
    anim_title_card_set_icon(card, icon_path.c_str());
    anim_title_card_set_title(card, "Focus");
    // Icon on frame 0 and the title, with the background hidden, compared with the stored image.
    expect_module_golden(display(GuiDisplayIdFront), "anim_title_card_front");
}

}  // namespace
