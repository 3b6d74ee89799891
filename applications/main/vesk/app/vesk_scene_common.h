// Helpers the Vesk app's scenes share: the panes each scene fills (freed together when it is
// left), centred labels, menu choices and the short Start press that Overview and Progress take.
#pragma once

#include "applications/services/gui/modules/label.h"
#include "applications/services/gui/modules/scene_manager.h"
#include "applications/services/gui/modules/var_item_list.h"
#include "main/vesk/app/vesk_app_i.h"

// Widgets a scene shows: freed together when it is left.
typedef struct {
    Widget* front;
    Widget* back;
    VarItemList* list;  // SetupTimer only
    VeskTimerConfig config;
    VarItem* items[7];
    uint32_t menu_idx;
} SceneWidgets;

inline VeskApp* app_of(void* context) {
    return static_cast<VeskApp*>(context);
}

SceneWidgets* vesk_scene_widgets(VeskApp* app, VeskAppSceneId id);
// A 72 x 16 pane in the front window and a 160 x 58 one in the back window.
void vesk_open_panes(VeskApp* app, SceneWidgets* w);
// Cancels the scene's deferred move and frees its panes.
void vesk_leave_panes(void* context, VeskAppSceneId id);
Label* vesk_centred_label(Widget* parent, const char* text);
// Menu rows run in the GUI thread: the choice goes to the app's loop as custom event 0 or 1.
void vesk_menu_chosen(void* context, uint32_t index);
// A short Start press becomes VeskCustomEventStartShortPressed (Overview and Progress).
void vesk_add_start_short_input(VeskApp* app);
void vesk_remove_start_short_input(VeskApp* app);

extern const Scene vesk_scene_start;
extern const Scene vesk_scene_overview;
extern const Scene vesk_scene_timer;
extern const Scene vesk_scene_next;
extern const Scene vesk_scene_progress;
extern const Scene vesk_scene_setup;
extern const Scene vesk_scene_setup_timer;
extern const Scene vesk_scene_setup_theme;
extern const Scene vesk_scene_show_timer;
