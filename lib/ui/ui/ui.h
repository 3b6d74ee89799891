// The UI toolkit: include this for everything. ui_init installs the hooks (null: defaults)
// and must come before any other call; ui_deinit deletes all displays, timers and animations.
#pragma once

#include "ui/anim.h"
#include "ui/bar.h"
#include "ui/canvas.h"
#include "ui/display.h"
#include "ui/draw.h"
#include "ui/font.h"
#include "ui/group.h"
#include "ui/hooks.h"
#include "ui/image.h"
#include "ui/label.h"
#include "ui/obj.h"
#include "ui/qrcode.h"
#include "ui/style.h"
#include "ui/theme.h"
#include "ui/timer.h"
#include "ui/types.h"

void ui_init(const ui_hooks* hooks);
void ui_deinit();
bool ui_is_initialized();
