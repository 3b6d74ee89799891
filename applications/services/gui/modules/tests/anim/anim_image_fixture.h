// Animation tests: the toolkit with a manual tick and both displays (ModuleTest), a storage
// service of its own with .anim files written into its volume folder.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "anim_fixture.h"
#include "applications/services/storage/tests/storage_fixture.h"
#include "gui/modules/anim_image.h"
#include "support/module_fixture.h"
#include "ui/canvas.h"

class AnimTest : public ModuleTest {
protected:
    // Writes bytes to /ext/anim/<name> and returns that device path.
    std::string put_file(const std::string& name, const std::string& bytes) {
        std::filesystem::create_directories(storage.ext_dir() + "/anim");
        harness_write_host_file(storage.ext_dir() + "/anim/" + name, bytes);
        return "/ext/anim/" + name;
    }
    std::string put_anim(const std::string& name, const AnimShape& shape) {
        return put_file(name, anim_file_bytes(shape));
    }
    // The frame the animation shows, from the bytes in its canvas (see anim_frame_byte); -1 for
    // none.
    static int shown_frame(AnimImage* anim) {
        ui_obj* canvas = ui_obj_get_child(anim_image_get_base(anim), 0);
        const uint8_t* buf = ui_canvas_get_buffer(canvas);
        if (!buf) return -1;
        return anim_frame_from_byte(buf[0]);
    }
    // Runs `passes` timer passes, each `ms` later than the last, recording the shown frame.
    std::vector<int> play(AnimImage* anim, int passes, uint32_t ms) {
        std::vector<int> shown;
        for (int i = 0; i < passes; i++) {
            ui_tick_inc(ms);
            ui_timer_handler();
            shown.push_back(shown_frame(anim));
        }
        return shown;
    }

    StorageHarness storage;
};
