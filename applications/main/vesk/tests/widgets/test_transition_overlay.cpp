// The transition overlay on the toolkit's manual tick: a colour preset covering, fading and
// uncovering; mask presets blended over the old and the new frame (golden pictures and the
// blend arithmetic); the press effect's offset over time; reset half-way; the Vesk presets
// against the app's real mask files.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "anim/anim_image_fixture.h"
#include "main/vesk/app/vesk_transition.h"
#include "main/vesk/widgets/transition_overlay.h"

extern const TransitionOverlayPreset vesk_transition_presets[VeskTransitionTypeCount];

namespace {

constexpr int32_t kW = 72, kH = 16;
constexpr uint32_t kOld[3] = {0xC00000, 0x00C000, 0x0000C0};
constexpr uint32_t kNew[3] = {0x206080, 0x808020, 0x40A040};

// A grey mask frame: a ramp across the display that moves 64 levels per frame.
uint8_t mask_level(uint32_t frame, int32_t x, int32_t y) {
    return uint8_t((x * 4 + y * 2 + frame * 64) & 0xFF);
}

std::string mask_file(uint32_t frames, uint32_t fps, bool black = false) {
    AnimShape shape;
    shape.width = kW;
    shape.height = kH;
    shape.frame_count = frames;
    shape.fps = fps;
    std::string out = anim_header_bytes(shape);
    for (uint32_t f = 0; f < frames; f++) {
        for (int32_t y = 0; y < kH; y++) {
            for (int32_t x = 0; x < kW; x++) {
                out.append(3, char(black ? 0 : mask_level(f, x, y)));
            }
        }
    }
    return out;
}

uint32_t channel(uint32_t rgb, int shift) {
    return (rgb >> shift) & 0xFF;
}

uint32_t div255(uint32_t v) {
    return (v + 127) / 255;
}

class TransitionOverlayTest : public AnimTest {
protected:
    void SetUp() override {
        AnimTest::SetUp();
        window = widget_alloc(root(GuiDisplayIdFront));
        widget_set_size(window, kW, kH);
        widget_set_pos(window, 0, 0);
        for (Widget*& block : blocks) {
            block = widget_alloc(window);
            widget_set_size(block, kW / 3, kH);
        }
        for (int i = 0; i < 3; i++) widget_set_pos(blocks[i], i * kW / 3, 0);
        // The top row marks where the scene is (the press effect moves it down).
        top_row = widget_alloc(window);
        widget_set_size(top_row, kW, 1);
        widget_set_pos(top_row, 0, 0);
        widget_set_background_color(top_row, color_hex_to_rgb(0xFFFFFF));
        paint(kOld);
        overlay = transition_overlay_alloc(root(GuiDisplayIdFront));
        transition_overlay_set_pressed_widget(overlay, window);
    }

    void paint(const uint32_t (&colors)[3]) {
        for (int i = 0; i < 3; i++)
            widget_set_background_color(blocks[i], color_hex_to_rgb(colors[i]));
    }
    // The scene's colour at a pixel, with the scene at its place (no press offset).
    static uint32_t scene_px(const uint32_t (&colors)[3], int32_t x, int32_t y) {
        return y == 0 ? 0xFFFFFF : colors[x / (kW / 3)];
    }
    uint32_t px(int32_t x, int32_t y) {
        render(GuiDisplayIdFront);
        return pixel(display(GuiDisplayIdFront), x, y);
    }
    // True when the display shows exactly the scene in `colors`.
    bool shows(const uint32_t (&colors)[3]) {
        render(GuiDisplayIdFront);
        for (int32_t y = 0; y < kH; y++)
            for (int32_t x = 0; x < kW; x++)
                if (pixel(display(GuiDisplayIdFront), x, y) != scene_px(colors, x, y)) return false;
        return true;
    }
    // The frame on the display, then the overlay shown over it and the new scene painted below.
    void show_over_new_scene(const TransitionOverlayPreset* preset) {
        transition_overlay_set_preset(overlay, preset);
        render(GuiDisplayIdFront);
        transition_overlay_show(overlay);
        paint(kNew);
    }
    Widget* snapshot() {
        return widget_from_obj(ui_obj_get_child(transition_overlay_get_base(overlay), 0));
    }

    Widget* window = nullptr;
    Widget* blocks[3] = {};
    Widget* top_row = nullptr;
    TransitionOverlay* overlay = nullptr;
};

TEST_F(TransitionOverlayTest, ColourPresetCoversFadesAndUncoversTheNewScene) {
    // A blue colour layer, so that the cover shows which frame lies under it.
    const TransitionOverlayPreset preset = {
        TransitionOverlayTypeColor,  TransitionOverlayBlendModeNormal, {200, 200},
        TransitionOverlayEffectNone, color_hex_to_rgb(0x0000FF),       nullptr};
    ASSERT_TRUE(shows(kOld));
    show_over_new_scene(&preset);
    EXPECT_TRUE(transition_overlay_is_shown(overlay));
    EXPECT_TRUE(shows(kOld)) << "the copy covers the new scene";
    run_for(500);
    EXPECT_TRUE(shows(kOld)) << "nothing plays before start";

    transition_overlay_start(overlay);
    EXPECT_TRUE(transition_overlay_is_playing(overlay));
    // x = 2 is in the first block: red in the old scene, 0x206080 in the new one.
    run_for(100);
    uint32_t mid_in = px(2, 5);
    EXPECT_GT(channel(mid_in, 16), 0x20u) << std::hex << mid_in;  // old red under the fade
    EXPECT_GT(channel(mid_in, 0), 0x40u) << std::hex << mid_in;   // blue coming in
    EXPECT_EQ(channel(mid_in, 8), 0u) << std::hex << mid_in;      // nothing of the new scene
    run_for(60);
    EXPECT_GT(channel(px(2, 5), 16), 0u) << "the copy stays until the cover is full";
    run_for(56);  // 216 ms: past full cover
    const uint32_t full = px(2, 5);
    EXPECT_LT(channel(full, 16), 0x20u) << std::hex << full;  // the copy is gone
    EXPECT_GT(channel(full, 0), 0xE0u) << std::hex << full;
    run_for(84);  // 300 ms: fading back over the new scene
    const uint32_t mid_out = px(2, 5);
    EXPECT_GT(channel(mid_out, 8), 0x10u) << std::hex << mid_out;  // the new scene's green
    EXPECT_GT(channel(mid_out, 0), 0x80u) << std::hex << mid_out;
    EXPECT_TRUE(transition_overlay_is_shown(overlay));
    run_for(120);  // 420 ms: done
    EXPECT_FALSE(transition_overlay_is_shown(overlay));
    EXPECT_FALSE(transition_overlay_is_playing(overlay));
    EXPECT_TRUE(shows(kNew));
}

TEST_F(TransitionOverlayTest, MaskBlendsOverTheOldFrameThenTheNewScene) {
    struct Case {
        const char* name;
        TransitionOverlayBlendMode blend;
    } cases[] = {{"multiply", TransitionOverlayBlendModeMultiply},
                 {"add", TransitionOverlayBlendModeAdd}};
    // 100 ms a frame; the last one (400 ms) ends the mask.
    const std::string path = put_file("mask.anim", mask_file(5, 10));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        paint(kOld);
        const TransitionOverlayPreset preset = {TransitionOverlayTypeMask,   c.blend, {200, 200},
                                                TransitionOverlayEffectNone, Color{}, path.c_str()};
        show_over_new_scene(&preset);
        transition_overlay_start(overlay);
        // Mid-frame moments: frames 1 and 3; the old frame lies under the mask until 200 ms.
        struct Moment {
            uint32_t at_ms;
            uint32_t frame;
            const uint32_t (&under)[3];
            const char* golden;
        } moments[] = {{150, 1, kOld, "old"}, {350, 3, kNew, "new"}};
        uint32_t now = 0;
        for (const Moment& m : moments) {
            run_for(m.at_ms - now);
            now = m.at_ms;
            render(GuiDisplayIdFront);
            expect_module_golden(display(GuiDisplayIdFront),
                                 std::string("transition_overlay_") + c.name + "_" + m.golden);
            int wrong = 0;
            for (int32_t y = 0; y < kH; y++) {
                for (int32_t x = 0; x < kW; x++) {
                    const uint32_t s = mask_level(m.frame, x, y);
                    const uint32_t d = scene_px(m.under, x, y);
                    const uint32_t got = pixel(display(GuiDisplayIdFront), x, y);
                    for (int shift : {0, 8, 16}) {
                        const uint32_t dc = channel(d, shift);
                        const uint32_t want = c.blend == TransitionOverlayBlendModeMultiply
                                                  ? div255(s * dc)
                                                  : std::min<uint32_t>(255, dc + s);
                        const uint32_t have = channel(got, shift);
                        wrong += (have + 1 < want || have > want + 1) ? 1 : 0;
                    }
                }
            }
            EXPECT_EQ(wrong, 0) << "at " << m.at_ms << " ms";
        }
        run_for(60);  // the mask has played: 410 ms
        EXPECT_FALSE(transition_overlay_is_shown(overlay));
        EXPECT_TRUE(shows(kNew));
    }
}

TEST_F(TransitionOverlayTest, PressMovesTheCopyAndThePressedWidgetDownAndBack) {
    // An all-black added mask changes no pixel: what moves is the copy and then the scene.
    const std::string path = put_file("black.anim", mask_file(6, 10, true));
    const TransitionOverlayPreset preset = {TransitionOverlayTypeMask,
                                            TransitionOverlayBlendModeAdd,
                                            {100, 500},
                                            TransitionOverlayEffectPress,
                                            Color{},
                                            path.c_str()};
    show_over_new_scene(&preset);
    transition_overlay_start(overlay);
    std::vector<int32_t> offsets;
    for (int t = 0; t <= 260; t++) {
        const int32_t y = ui_obj_get_y(window);
        offsets.push_back(y);
        if (widget_is_visible(snapshot())) {
            ASSERT_EQ(ui_obj_get_y(snapshot()), y) << t << " ms";
        }
        if (t == 140) {
            // The copy is gone: the new scene is visible, moved down with its top row.
            ASSERT_GT(y, 0);
            EXPECT_EQ(px(10, y), 0xFFFFFFu);
            EXPECT_EQ(px(10, 0), 0u);
        }
        run_for(1);
    }
    EXPECT_TRUE(std::all_of(offsets.begin(), offsets.end(),
                            [](int32_t y) { return y >= 0 && y <= TRANSITION_OVERLAY_PRESS_PX; }));
    const auto first_down = std::find(offsets.begin(), offsets.end(), TRANSITION_OVERLAY_PRESS_PX);
    ASSERT_NE(first_down, offsets.end());
    const long reached = first_down - offsets.begin();
    EXPECT_GE(reached, 84);  // in 100 ms, give or take one animation period
    EXPECT_LE(reached, 116);
    // Ease-in: a linear path would reach 1 pixel at a third of the way.
    const long first_pixel =
        std::find_if(offsets.begin(), offsets.end(), [](int32_t y) { return y >= 1; }) -
        offsets.begin();
    EXPECT_GT(first_pixel, 45);
    // Back up in the same time (the toolkit steps animations every 16 ms), and staying there.
    ASSERT_LT(reached + 116, long(offsets.size()));
    EXPECT_NE(offsets[reached + 84], 0);
    EXPECT_TRUE(std::all_of(offsets.begin() + reached + 116, offsets.end(),
                            [](int32_t y) { return y == 0; }))
        << [&] {
               std::string text;
               for (int32_t y : offsets) text += char('0' + y);
               return text;
           }();
    EXPECT_TRUE(std::all_of(offsets.begin() + reached, offsets.begin() + reached + 10,
                            [](int32_t y) { return y >= 2; }));
}

TEST_F(TransitionOverlayTest, ResetHalfWayLeavesOnlyTheNewScene) {
    const std::string path = put_file("mask.anim", mask_file(8, 10));
    const TransitionOverlayPreset presets[] = {
        {TransitionOverlayTypeColor,
         TransitionOverlayBlendModeNormal,
         {200, 200},
         TransitionOverlayEffectPress,
         color_hex_to_rgb(0x0000FF),
         nullptr},
        {TransitionOverlayTypeMask,
         TransitionOverlayBlendModeAdd,
         {200, 600},
         TransitionOverlayEffectPress,
         Color{},
         path.c_str()},
    };
    for (const auto& preset : presets) {
        SCOPED_TRACE(preset.type == TransitionOverlayTypeColor ? "colour" : "mask");
        paint(kOld);
        show_over_new_scene(&preset);
        transition_overlay_start(overlay);
        run_for(150);
        ASSERT_GT(ui_obj_get_y(window), 0) << "pressed half-way";
        ASSERT_FALSE(shows(kNew));
        transition_overlay_reset(overlay);
        EXPECT_FALSE(transition_overlay_is_shown(overlay));
        EXPECT_FALSE(transition_overlay_is_playing(overlay));
        EXPECT_EQ(ui_obj_get_y(window), 0);
        EXPECT_TRUE(shows(kNew));
        run_for(1000);  // nothing left running comes back
        EXPECT_TRUE(shows(kNew));
        EXPECT_EQ(ui_obj_get_y(window), 0);
        // Start without show: nothing to uncover, nothing shown.
        transition_overlay_start(overlay);
        EXPECT_FALSE(transition_overlay_is_shown(overlay));
        EXPECT_TRUE(shows(kNew));
    }
}

TEST_F(TransitionOverlayTest, MissingMaskFileStillEndsTheTransition) {
    const TransitionOverlayPreset preset = {TransitionOverlayTypeMask,
                                            TransitionOverlayBlendModeMultiply,
                                            {150, 150},
                                            TransitionOverlayEffectNone,
                                            Color{},
                                            "/ext/anim/missing.anim"};
    show_over_new_scene(&preset);
    transition_overlay_start(overlay);
    run_for(100);
    EXPECT_TRUE(shows(kOld)) << "no placeholder over the copy";
    run_for(100);
    EXPECT_TRUE(shows(kNew));
    EXPECT_TRUE(transition_overlay_is_shown(overlay));
    run_for(132);
    EXPECT_FALSE(transition_overlay_is_shown(overlay));
}

TEST_F(TransitionOverlayTest, InvalidPresetsAreFatal) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const TransitionOverlayPreset normal_mask = {TransitionOverlayTypeMask,
                                                 TransitionOverlayBlendModeNormal,
                                                 {100, 100},
                                                 TransitionOverlayEffectNone,
                                                 Color{},
                                                 "/ext/anim/mask.anim"};
    EXPECT_DEATH(transition_overlay_set_preset(overlay, &normal_mask), "");
    TransitionOverlayPreset no_file = normal_mask;
    no_file.blend_mode = TransitionOverlayBlendModeAdd;
    no_file.mask_path = nullptr;
    EXPECT_DEATH(transition_overlay_set_preset(overlay, &no_file), "");
    EXPECT_DEATH(transition_overlay_set_preset(overlay, nullptr), "");
    EXPECT_DEATH(transition_overlay_alloc(nullptr), "");
}

// The app's mask files, as the table names them: each loads and plays for about the preset's
// in + out time, so the overlay neither cuts the mask short nor lingers after the timing.
TEST_F(TransitionOverlayTest, VeskPresetsPlayTheirMaskFilesForTheirTimings) {
    const std::filesystem::path source = std::filesystem::path(VESK_ASSETS_SOURCE_DIR);
    const std::filesystem::path target =
        std::filesystem::path(storage.ext_dir()) / "apps_assets/vesk/animations";
    std::filesystem::create_directories(target);
    for (uint32_t type = 0; type < VeskTransitionTypeCount; type++) {
        const TransitionOverlayPreset& preset = vesk_transition_presets[type];
        SCOPED_TRACE(type);
        if (preset.type == TransitionOverlayTypeColor) {
            EXPECT_EQ(preset.mask_path, nullptr);
            continue;
        }
        const std::string name = std::filesystem::path(preset.mask_path).filename();
        std::filesystem::copy_file(source / name, target / name,
                                   std::filesystem::copy_options::overwrite_existing);
        paint(kOld);
        show_over_new_scene(&preset);
        transition_overlay_start(overlay);
        uint32_t ms = 0;
        while (transition_overlay_is_shown(overlay) && ms < 5000) {
            run_for(1);
            ms++;
        }
        // The last frame ends the mask: up to two frame periods (33 ms at 30 fps) early.
        const uint32_t planned = preset.timings.in_ms + preset.timings.out_ms;
        EXPECT_GE(ms + 70, planned) << name;
        EXPECT_LE(ms, planned + 60) << name;
        EXPECT_TRUE(shows(kNew)) << name;
        EXPECT_EQ(ui_obj_get_y(window), 0) << name;
    }
}

}  // namespace
