// The Vesk app's scene table, in VeskAppSceneId order.
#include "main/vesk/app/vesk_scene_common.h"

const Scene* const vesk_scenes[VeskAppSceneIdCount] = {
    &vesk_scene_start,       &vesk_scene_overview,    &vesk_scene_timer,
    &vesk_scene_next,        &vesk_scene_progress,    &vesk_scene_setup,
    &vesk_scene_setup_timer, &vesk_scene_setup_theme, &vesk_scene_show_timer,
};
