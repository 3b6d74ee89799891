// Snap image: a still copy of its own display's current frame, optionally blurred and dimmed
// (a backdrop behind an overlay). The effects need the RGB888 format (the front display).
#pragma once

#include <cstdint>

#include "gui/modules/widget.h"

typedef struct SnapImage SnapImage;

typedef enum : uint8_t {
    SnapImageEffectBlur = 0,
    SnapImageEffectDim = 1,
    SnapImageEffectMax = 2,
} SnapImageEffect;

extern const ui_class snap_image_lvgl_class;

SnapImage* snap_image_alloc(Widget* parent);
void snap_image_free(SnapImage* snap);
Widget* snap_image_get_base(SnapImage* snap);
// Blur: strength / 127 passes of a 3 x 3 box blur. Dim: darkened by the strength. 0 turns the
// effect off; other effect values are fatal.
void snap_image_set_effect(SnapImage* snap, SnapImageEffect effect, uint8_t strength);
// Copies the display's frame, applies blur then dim (where not 0) and shows the result.
void snap_image_capture_display(SnapImage* snap);
// The captured pixels (the display's format), for tests and tools.
const uint8_t* snap_image_get_buffer(const SnapImage* snap);
