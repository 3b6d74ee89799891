/*
 * Starts the toolkit with a manual tick set to 1000 and builds both displays over frame buffers
 * the fixture owns, and ends the toolkit after each test. publish_gui points a Gui at those same
 * displays and buffers and publishes it as a record, which TearDown then expects to destroy. The
 * free helpers write .bin images to the test's temporary folder, read pixels back and compare a
 * display with a golden PNG.
 */
#include "module_fixture.h"

#include <cstdio>
#include <cstdlib>

#include "gui/gui_i.h"
#include "mirt/core/record.h"
#include "ui/image_decoder.h"
#include "ui/tests/support/png_frames.h"

void ModuleTest::SetUp() {
    ui_hooks hooks = ui_hooks_default();
    ui_tick_set(1000);
    // Hooks are changed before ui_init takes them.
    adjust_hooks(hooks);
    ui_init(&hooks);
    struct DisplaySetup {
        int32_t w, h;
        ui_cf cf;
        ui_theme* theme;
    };
    // Themes are built once per process and kept, as the GUI service keeps them.
    static ui_theme* const front_theme = gui_theme_front_alloc();
    // Static, so allocated on the first SetUp and shared by every later test in the process.
    static ui_theme* const back_theme = gui_theme_back_alloc();
    const DisplaySetup setups[GuiDisplayIdMax] = {{72, 16, ui_cf::RGB888, front_theme},
                                                  {160, 80, ui_cf::L8, back_theme}};
    for (uint32_t i = 0; i < GuiDisplayIdMax; i++) {
        ui_display* d = ui_display_create(setups[i].w, setups[i].h, setups[i].cf);
        // The display draws into this vector, which the fixture keeps for the whole test.
        buffers[i].assign(ui_display_buffer_size(d), 0);
        ui_display_set_buffer(d, buffers[i].data(), uint32_t(buffers[i].size()));
        ui_display_set_theme(d, setups[i].theme);
        displays[i] = d;
    }
}

void ModuleTest::TearDown() {
    ui_deinit();
    if (gui_published) {
        // Checked only when publish_gui ran during the test.
        EXPECT_TRUE(mirt_record_destroy(GUI_RECORD)) << "the record is still open";
    }
}

Gui* ModuleTest::publish_gui() {
    mirt_record_init();
    for (uint32_t i = 0; i < GuiDisplayIdMax; i++) {
        gui.displays[i].display = displays[i];
        gui.displays[i].draw_buffer = buffers[i].data();
    }
    mirt_record_create(GUI_RECORD, &gui);
    gui_published = true;
    return &gui;
}

std::string write_bin_image(const std::string& name, ui_cf cf, uint16_t width, uint16_t height,
                            const std::vector<uint8_t>& pixels) {
    // Bytes per row taken from the data: an 8 x 8 RGB888 icon has 192 bytes, and 192 / 8 = 24.
    const uint16_t stride = uint16_t(pixels.size() / height);
    // 12-byte header: magic, format, two zero bytes, then width, height and stride as 16-bit
    // little-endian, then two zero bytes.
    std::vector<uint8_t> file = {UI_BIN_MAGIC,
                                 uint8_t(cf),
                                 0,
                                 0,
                                 uint8_t(width),
                                 uint8_t(width >> 8),
                                 uint8_t(height),
                                 uint8_t(height >> 8),
                                 uint8_t(stride),
                                 uint8_t(stride >> 8),
                                 0,
                                 0};
    file.insert(file.end(), pixels.begin(), pixels.end());
    const std::string path = testing::TempDir() + "/" + name + ".bin";
    FILE* f = fopen(path.c_str(), "wb");
    EXPECT_TRUE(f) << path;
    // On open failure the path is still returned, the failure already recorded.
    if (!f) return path;
    EXPECT_EQ(fwrite(file.data(), 1, file.size(), f), file.size());
    fclose(f);
    return path;
}

std::string write_test_icon(uint16_t size) {
    std::vector<uint8_t> pixels;
    for (uint16_t y = 0; y < size; y++) {
        for (uint16_t x = 0; x < size; x++) {
            const bool edge = x == 0 || y == 0 || x == size - 1 || y == size - 1;
            // Checks of 2 x 2 pixels: x=1, y=1 gives 0 (red); x=2, y=1 gives 1 (green).
            const bool red = (x / 2 + y / 2) % 2 == 0;
            const ui_color c = edge  ? UI_COLOR_WHITE
                               : red ? ui_color_hex(0xFF0000)
                                     : ui_color_hex(0x00FF00);
            // Each pixel is stored as blue, green, red.
            pixels.insert(pixels.end(), {c.b, c.g, c.r});
        }
    }
    return write_bin_image("icon" + std::to_string(size), ui_cf::RGB888, size, size, pixels);
}

Widget* ModuleTest::root(GuiDisplayId id) {
    return widget_parent_from_obj(ui_display_get_screen_active(displays[id]));
}

void ModuleTest::run_for(uint32_t ms, uint32_t step) {
    // Steps until at least ms has passed: ms 5 with step 2 runs three steps, 6 ms.
    for (uint32_t t = 0; t < ms; t += step) {
        ui_tick_inc(step);
        ui_timer_handler();
    }
}

void ModuleTest::render(GuiDisplayId id) {
    // Invalidating everything first makes the refresh redraw the whole frame.
    ui_display_invalidate_all(displays[id]);
    ui_display_refresh(displays[id]);
}

uint32_t pixel(const ui_display* d, int32_t x, int32_t y) {
    return ui_display_px(d, x, y);
}

uint32_t lit_pixels(const ui_display* d) {
    uint32_t lit = 0;
    for (int32_t y = 0; y < d->height; y++)
        for (int32_t x = 0; x < d->width; x++) lit += pixel(d, x, y) != 0;
    return lit;
}

void expect_module_golden(ui_display* d, const std::string& name) {
    const std::string path = std::string(GUI_MODULES_GOLDEN_DIR) + "/" + name + ".png";
    const std::string problem =
        ui_golden_compare(d, path, name, getenv("GUI_MODULES_GOLDEN_UPDATE") != nullptr);
    if (!problem.empty()) ADD_FAILURE() << problem << " (modules/tests/regen_golden.sh rewrites)";
}
