// lottie_animation: a premultiplied ARGB8888 canvas fed by a task of the lottie service. The
// service renders in its own thread; each frame is copied into the canvas under the GUI lock,
// taken with a 16 ms limit (a frame is skipped when the lock is not had in time). All calls are
// made with the GUI lock held.
#pragma once

#include "gui/modules/widget.h"

struct LottieAnimation;

// Opens the "lottie" record (waits for the service) and allocates a task. A null parent is fatal.
LottieAnimation* lottie_animation_alloc(Widget* parent);
// Frees the task first (no frame arrives afterwards), then the widget and its canvas.
void lottie_animation_free(LottieAnimation* animation);
Widget* lottie_animation_get_base(LottieAnimation* animation);
// Gives the task the file, sizes the canvas from the task's information and starts playing.
// False on any failure (the canvas is then empty).
bool lottie_animation_set_source(LottieAnimation* animation, const char* path);
// Passes a slot override (JSON text) to the task; false when the task refuses it.
bool lottie_animation_override_slot(LottieAnimation* animation, const char* text);
