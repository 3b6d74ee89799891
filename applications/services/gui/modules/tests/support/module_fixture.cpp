#include "module_fixture.h"

#include <cstdlib>

#include "gui/gui_i.h"
#include "ui/tests/support/png_frames.h"

void ModuleTest::SetUp() {
    ui_hooks hooks = ui_hooks_default();
    ui_tick_set(1000);
    ui_init(&hooks);
    struct Spec {
        int32_t w, h;
        ui_cf cf;
        ui_theme* theme;
    };
    // Themes are built once per process and kept, as the GUI service keeps them.
    static ui_theme* const front_theme = gui_theme_front_alloc();
    static ui_theme* const back_theme = gui_theme_back_alloc();
    const Spec specs[GuiDisplayIdMax] = {{72, 16, ui_cf::RGB888, front_theme},
                                         {160, 80, ui_cf::L8, back_theme}};
    for (uint32_t i = 0; i < GuiDisplayIdMax; i++) {
        ui_display* d = ui_display_create(specs[i].w, specs[i].h, specs[i].cf);
        buffers[i].assign(ui_display_buffer_size(d), 0);
        ui_display_set_buffer(d, buffers[i].data(), uint32_t(buffers[i].size()));
        ui_display_set_theme(d, specs[i].theme);
        displays[i] = d;
    }
}

void ModuleTest::TearDown() {
    ui_deinit();
}

Widget* ModuleTest::root(GuiDisplayId id) {
    return widget_parent_from_obj(ui_display_get_screen_active(displays[id]));
}

void ModuleTest::run_for(uint32_t ms, uint32_t step) {
    for (uint32_t t = 0; t < ms; t += step) {
        ui_tick_inc(step);
        ui_timer_handler();
    }
}

void ModuleTest::render(GuiDisplayId id) {
    ui_display_invalidate_all(displays[id]);
    ui_display_refresh(displays[id]);
}

uint32_t pixel(const ui_display* d, int32_t x, int32_t y) {
    if (d->cf == ui_cf::L8) {
        uint32_t v = d->buf[y * d->stride + x];
        return v << 16 | v << 8 | v;
    }
    const uint8_t* p = d->buf + y * d->stride + x * 3;
    return uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0];
}

uint32_t lit_pixels(const ui_display* d) {
    uint32_t lit = 0;
    for (int32_t y = 0; y < d->height; y++)
        for (int32_t x = 0; x < d->width; x++) lit += pixel(d, x, y) != 0;
    return lit;
}

void expect_module_golden(ui_display* d, const std::string& name) {
    ui_display_invalidate_all(d);
    ui_display_refresh(d);
    const std::string path = std::string(GUI_MODULES_GOLDEN_DIR) + "/" + name + ".png";
    if (getenv("GUI_MODULES_GOLDEN_UPDATE")) {
        ASSERT_TRUE(ui_render_write_png(d, path.c_str())) << path;
        return;
    }
    int32_t w = 0, h = 0;
    std::vector<uint8_t> want;
    ASSERT_TRUE(ui_png_read_frame(path.c_str(), d->cf, &w, &h, &want))
        << "missing golden " << path << " (run modules/tests/regen_golden.sh)";
    ASSERT_EQ(w, d->width);
    ASSERT_EQ(h, d->height);
    size_t diff = 0;
    for (size_t i = 0; i < want.size(); i++) diff += want[i] != d->buf[i];
    if (diff) {
        const std::string actual = "/tmp/" + name + ".actual.png";
        ui_render_write_png(d, actual.c_str());
        ADD_FAILURE() << name << ": " << diff << " bytes differ; actual frame in " << actual;
    }
}
