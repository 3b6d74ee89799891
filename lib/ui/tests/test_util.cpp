#include "test_util.h"

#include <cstdlib>

#include "ui/tests/support/png_frames.h"

std::vector<std::string> UiTest::logs;

namespace {
void capture_log(ui_log_level, const char* line) {
    UiTest::logs.emplace_back(line);
}
}  // namespace

void UiTest::SetUp() {
    logs.clear();
    ui_hooks hooks = ui_hooks_default();
    hooks.log = capture_log;
    ui_tick_set(1000);
    ui_init(&hooks);
}

void UiTest::TearDown() {
    ui_deinit();
}

ui_display* UiTest::make_display(int32_t w, int32_t h, ui_cf cf) {
    ui_display* d = ui_display_create(w, h, cf);
    buffers.emplace_back(ui_display_buffer_size(d), 0);
    ui_display_set_buffer(d, buffers.back().data(), uint32_t(buffers.back().size()));
    return d;
}

void UiTest::run_for(uint32_t ms, uint32_t step) {
    for (uint32_t t = 0; t < ms; t += step) {
        ui_tick_inc(step);
        ui_timer_handler();
    }
}

bool UiTest::log_contains(const std::string& needle) const {
    for (const auto& l : logs)
        if (l.find(needle) != std::string::npos) return true;
    return false;
}

uint32_t px(const ui_display* d, int32_t x, int32_t y) {
    if (d->cf == ui_cf::L8) {
        uint32_t v = d->buf[y * d->stride + x];
        return v << 16 | v << 8 | v;
    }
    const uint8_t* p = d->buf + y * d->stride + x * 3;
    return uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0];
}

void expect_golden(ui_display* d, const std::string& name) {
    ui_display_invalidate_all(d);
    ui_display_refresh(d);
    std::string path = std::string(UI_GOLDEN_DIR) + "/" + name + ".png";
    if (getenv("UI_GOLDEN_UPDATE")) {
        ASSERT_TRUE(ui_render_write_png(d, path.c_str())) << path;
        return;
    }
    int32_t w = 0, h = 0;
    std::vector<uint8_t> want;
    ASSERT_TRUE(ui_png_read_frame(path.c_str(), d->cf, &w, &h, &want))
        << "missing golden " << path << " (run lib/ui/tools/regen_golden.sh)";
    ASSERT_EQ(w, d->width);
    ASSERT_EQ(h, d->height);
    size_t diff = 0;
    for (size_t i = 0; i < want.size(); i++) diff += want[i] != d->buf[i];
    if (diff) {
        std::string actual = "/tmp/" + name + ".actual.png";
        ui_render_write_png(d, actual.c_str());
        ADD_FAILURE() << name << ": " << diff << " bytes differ; actual frame in " << actual;
    }
}
