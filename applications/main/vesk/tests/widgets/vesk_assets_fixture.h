// Widget tests on the GUI modules' fixture whose file hook reads the app's device asset paths
// ("/ext/apps_assets/vesk/...") from the repository's asset image, so widgets that name their
// images show the real pictures.
#pragma once

#include <string>

#include "support/module_fixture.h"
#include "ui/hooks.h"

class VeskAssetsTest : public ModuleTest {
protected:
    void SetUp() override {
        ModuleTest::SetUp();
        ui_hooks hooks = ui_get_hooks();
        default_open() = hooks.fs_open;
        hooks.fs_open = [](const char* path) {
            static const std::string kDevice = "/ext/apps_assets/";
            const std::string p = path;
            if (p.rfind(kDevice, 0) != 0) return default_open()(path);
            return default_open()((assets_dir() + p.substr(kDevice.size())).c_str());
        };
        ui_internal::hooks_install(hooks);
    }

    // The repository's assets/apps_assets/, found from the golden folder of these tests
    // (applications/main/vesk/tests/widgets/golden).
    static std::string assets_dir() {
        return std::string(GUI_MODULES_GOLDEN_DIR) + "/../../../../../../assets/apps_assets/";
    }

private:
    static void* (*&default_open())(const char*) {
        static void* (*open)(const char*) = nullptr;
        return open;
    }
};
