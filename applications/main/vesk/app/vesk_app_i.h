// The Vesk app's instance, shared by its scenes (app thread only, GUI calls under the GUI lock).
#pragma once

#include "applications/services/audio/audio.h"
#include "applications/services/gui/gui.h"
#include "applications/services/gui/modules/label.h"
#include "applications/services/gui/modules/nav_bar.h"
#include "applications/services/gui/modules/scene_manager.h"
#include "applications/services/gui/modules/widget.h"
#include "applications/services/status_lights/status_lights.h"
#include "applications/services/vesk_timer/vesk_timer.h"
#include "main/vesk/app/vesk_scene_loop.h"
#include "main/vesk/app/vesk_transition.h"
#include "main/vesk/app/vesk_windows.h"
#include "main/vesk/vesk_app_api.h"
#include "main/vesk/vesk_event_latch.h"
#include "main/vesk/widgets/transition_overlay.h"
#include "mirt/core/event_loop.h"
#include "mirt/core/event_loop_timer.h"

#define VESK_ASSETS "/ext/apps_assets/vesk/"

typedef enum : uint32_t {
    VeskAppSceneIdStart = 0,
    VeskAppSceneIdOverview = 1,
    VeskAppSceneIdTimer = 2,
    VeskAppSceneIdNext = 3,
    VeskAppSceneIdProgress = 4,
    VeskAppSceneIdSetup = 5,
    VeskAppSceneIdSetupTimer = 6,
    VeskAppSceneIdSetupTheme = 7,
    VeskAppSceneIdShowTimer = 8,
    VeskAppSceneIdCount = 9,
} VeskAppSceneId;

typedef enum : uint8_t {
    VeskAppRunModeNormal = 0,
    VeskAppRunModeTimer = 1,
} VeskAppRunMode;

typedef enum : uint8_t {
    VeskStatusLightsTypeOff = 0,
    VeskStatusLightsTypeWork = 1,
    VeskStatusLightsTypeRest = 2,
} VeskStatusLightsType;

typedef struct {
    VeskSceneLoop loop;
    VeskAppApi api;         // VeskApiMessage, the record "vesk_app"
    VeskEventLatch* latch;  // timer events for the Timer scene
    VeskTimer* vesk_timer;
    StatusLights* status_lights;
    Audio* audio;
    VeskWindows win;
    TransitionOverlay* transition_overlay;  // front Main layer, above win.front_window
    MirtEventLoopTimer* run_later;          // the one pending deferred move of the current scene
    void (*run_later_callback)(void* app);
    VeskAppRunMode run_mode;
    bool show_timer_requested;
} VeskApp;

extern const Scene* const vesk_scenes[VeskAppSceneIdCount];

// Deferred move: one at a time (a second one while one is pending is fatal); cancelled by the
// scene that started it when it is left.
void vesk_run_later(VeskApp* app, void (*callback)(void* app), uint32_t delay_ms);
void vesk_run_later_cancel(VeskApp* app);

// Covers the front display with a still copy of its current frame, so that the scene change that
// follows is hidden, and selects the effect `vesk_start_transition` plays.
void vesk_prepare_transition(VeskApp* app, VeskTransitionType type);
// Called once the new scene is ready: plays the prepared effect and uncovers the new scene (only
// when a transition was prepared).
void vesk_start_transition(VeskApp* app);
// Uncovers the display at once: for a transition prepared for a switch that did not happen.
void vesk_cancel_transition(VeskApp* app);
// The presets by VeskTransitionType.
extern const TransitionOverlayPreset vesk_transition_presets[VeskTransitionTypeCount];

void vesk_set_status_lights(VeskApp* app, VeskStatusLightsType type);
void vesk_play_sound(VeskApp* app, const char* file_name);
void vesk_queue_custom_event(VeskApp* app, uint32_t event);
// Back to the Start scene, or the app ends when there is none on the stack.
void vesk_return_to_start_or_leave(VeskApp* app);
