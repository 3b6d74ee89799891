// A frame animation from an .anim file: a canvas showing one frame, a toolkit timer at the file's
// frame rate and the file kept open through the storage service while playing. Frames are read
// one per timer pass from the GUI thread; only one frame is held in memory. A file that cannot be
// used shows the 9 x 9 load-error placeholder, and start, stop and range calls are then ignored.
// All calls are made with the GUI lock held.
#pragma once

#include <cstdint>

#include "gui/modules/widget.h"

typedef struct {
    uint32_t begin_idx;
    uint32_t end_idx;
    bool loop;
} AnimImageRange;

typedef struct AnimImage AnimImage;

typedef void (*AnimImageCompletedCallback)(void* context);
// Called just before frame `frame_idx` is shown; returns the frame at which to call it next.
typedef uint32_t (*AnimImageFrameCallback)(uint32_t frame_idx, void* context);

extern const ui_class anim_image_lvgl_class;

AnimImage* anim_image_alloc(Widget* parent);
void anim_image_free(AnimImage* anim);
Widget* anim_image_get_base(AnimImage* anim);

// Loads a file and plays all of it looping, showing frame 0 at once. False (placeholder shown,
// reason logged with tag "AnimImage") when the file is missing or invalid.
bool anim_image_set_source(AnimImage* anim, const char* path);
// `end` < `begin` is fatal; both are capped at the last frame. With `wait_end` the range follows
// when the current one ends; otherwise it starts now at `begin` and a waiting range is dropped.
void anim_image_set_range(AnimImage* anim, uint32_t begin, uint32_t end, bool loop, bool wait_end);
void anim_image_set_loop(AnimImage* anim, bool loop);
void anim_image_start(AnimImage* anim);
// Pauses and closes the file.
void anim_image_stop(AnimImage* anim);
// Drops the waiting range and goes back to the current range's first frame.
void anim_image_rewind(AnimImage* anim);
void anim_image_set_frame_callback(AnimImage* anim, uint32_t frame_idx,
                                   AnimImageFrameCallback callback, void* context);
void anim_image_set_completed_callback(AnimImage* anim, AnimImageCompletedCallback callback,
                                       void* context);

// State for tests and diagnostics.
bool anim_image_is_loaded(const AnimImage* anim);
bool anim_image_is_playing(const AnimImage* anim);
uint32_t anim_image_get_frame_count(const AnimImage* anim);
// The timer period: 1000 / fps ms (0: every pass of the timer handler).
uint32_t anim_image_get_period_ms(const AnimImage* anim);
AnimImageRange anim_image_get_range(const AnimImage* anim);
