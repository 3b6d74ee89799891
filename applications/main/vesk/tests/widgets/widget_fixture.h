// Fixture of the Vesk widgets' tests: the GUI modules' fixture (toolkit with a manual tick, both
// displays with their themes) plus a storage service over a temporary card that holds the
// factory assets, so the widgets find the app's files at their device paths. Image files, which
// the toolkit reads itself, are mapped from "/ext/..." onto the same card folder.
#pragma once

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "anim_fixture.h"
#include "applications/services/storage/tests/storage_fixture.h"
#include "support/module_fixture.h"
#include "ui/anim.h"

class VeskWidgetTest : public ModuleTest {
protected:
    VeskWidgetTest() : storage(seeded()) {}

    void adjust_hooks(ui_hooks& hooks) override {
        ext_root() = storage.ext_dir();
        hooks.fs_open = open_on_card;
    }

    // Writes bytes to /ext/test/<name> and returns that device path.
    std::string put_file(const std::string& name, const std::string& bytes) {
        std::filesystem::create_directories(storage.ext_dir() + "/test");
        harness_write_host_file(storage.ext_dir() + "/test/" + name, bytes);
        return "/ext/test/" + name;
    }

    // An .anim file whose pixel (x, frame) is `colour(x, frame)` (0xRRGGBB) on every row.
    template <typename ColourFn>
    std::string put_anim(const std::string& name, uint32_t width, uint32_t height, uint32_t frames,
                         uint32_t fps, ColourFn colour) {
        AnimShape shape;
        shape.width = width;
        shape.height = height;
        shape.frame_count = frames;
        shape.fps = fps;
        std::string bytes = anim_header_bytes(shape);
        for (uint32_t f = 0; f < frames; f++) {
            for (uint32_t y = 0; y < height; y++) {
                for (uint32_t x = 0; x < width; x++) {
                    const uint32_t c = colour(x, f);
                    bytes.push_back(char(c & 0xFF));
                    bytes.push_back(char((c >> 8) & 0xFF));
                    bytes.push_back(char((c >> 16) & 0xFF));
                }
            }
        }
        return put_file(name, bytes);
    }

    // Opacity trace: runs `ms` milliseconds one at a time and records `sample()` after each.
    template <typename Sample>
    std::vector<int32_t> trace(uint32_t ms, Sample sample) {
        std::vector<int32_t> out;
        for (uint32_t t = 0; t < ms; t++) {
            run_for(1);
            out.push_back(sample());
        }
        return out;
    }

    // Moments (indexes of a trace) at which the value first falls to `low` or below after
    // having been at `high` or above: one per blink.
    static std::vector<size_t> dips(const std::vector<int32_t>& values, int32_t low, int32_t high) {
        std::vector<size_t> out;
        bool armed = true;
        for (size_t i = 0; i < values.size(); i++) {
            if (armed && values[i] <= low) {
                out.push_back(i);
                armed = false;
            } else if (values[i] >= high) {
                armed = true;
            }
        }
        return out;
    }

    // The first descendant of `obj` whose class is `cls`, or null.
    static ui_obj* find_descendant(ui_obj* obj, const ui_class* cls) {
        for (uint32_t i = 0; i < ui_obj_get_child_count(obj); i++) {
            ui_obj* child = ui_obj_get_child(obj, int32_t(i));
            if (ui_obj_has_class(child, cls)) return child;
            if (ui_obj* found = find_descendant(child, cls)) return found;
        }
        return nullptr;
    }

    StorageHarness storage;

private:
    static StorageHarnessOptions seeded() {
        StorageHarnessOptions options;
        options.factory_seed = true;
        return options;
    }
    static std::string& ext_root() {
        static std::string root;
        return root;
    }
    static void* open_on_card(const char* path) {
        const std::string p = path;
        const std::string host = p.rfind("/ext/", 0) == 0 ? ext_root() + p.substr(4) : p;
        return fopen(host.c_str(), "rb");
    }
};
