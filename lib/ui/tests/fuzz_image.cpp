// libFuzzer entry: any byte string fed to the image decoders must not crash or leak.
#include <cstddef>
#include <cstdint>

#include "ui/image_decoder.h"
#include "ui/ui.h"

namespace {
void quiet_log(ui_log_level, const char*) {}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (!ui_is_initialized()) {
        ui_hooks hooks = ui_hooks_default();
        hooks.log = quiet_log;
        ui_init(&hooks);
    }
    ui_decoded_image img;
    if (ui_image_decode(data, size, &img)) {
        // touch every pixel through the generic reader
        ui_color c;
        ui_opa a;
        uint32_t sum = 0;
        for (int32_t y = 0; y < img.dsc.h; y++)
            for (int32_t x = 0; x < img.dsc.w; x++)
                if (ui_image_get_px(img.dsc, x, y, &c, &a)) sum += c.r + a;
        (void)sum;
        ui_decoded_image_free(&img);
    }
    return 0;
}
