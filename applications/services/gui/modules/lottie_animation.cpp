/*
 * Plays lottie frames in a widget that owns a hidden canvas, a heap frame buffer and a lottie
 * service task. Setting a source stops the task, drops the old buffer, allocates one of the size
 * the task reports, points the canvas at it and restarts the task. on_frame then runs on the
 * service's thread and copies each frame in under the GUI lock. The destructor frees the task
 * before the buffer.
 */
#include "lottie_animation.h"

#include <cstring>

#include "lottie/lottie.h"
#include "mirt/core/check.h"
#include "mirt/core/memmgr.h"
#include "mirt/core/record.h"
#include "ui/canvas.h"
#include "ui/hooks.h"

namespace {

// How long the lottie thread waits for the GUI lock before it skips a frame.
constexpr uint32_t FRAME_LOCK_TIMEOUT_MS = 16;

}  // namespace

struct LottieAnimation : Widget {
    ui_obj* canvas;
    uint8_t* canvas_buf;
    size_t canvas_buf_size;
    LottieServiceTask* task;
};

namespace {

void constructor(ui_obj* obj) {
    auto* animation = static_cast<LottieAnimation*>(obj);
    animation->canvas = ui_canvas_create(obj);
    ui_obj_set_size(animation->canvas, 0, 0);
    ui_obj_add_flag(animation->canvas, UI_OBJ_FLAG_HIDDEN);  // no buffer yet
    // Content-sized, so the widget follows the canvas size set when a source is loaded.
    widget_set_width_content(animation);
    widget_set_height_content(animation);
}

// The task is gone before the buffer: no frame is copied into freed memory.
void destructor(ui_obj* obj) {
    auto* animation = static_cast<LottieAnimation*>(obj);
    if (animation->task) lottie_service_task_free(animation->task);
    animation->task = nullptr;
    mirt_free(animation->canvas_buf);
    animation->canvas_buf = nullptr;
}

// Lottie thread.
void on_frame(const uint8_t* frame, void* context) {
    auto* animation = static_cast<LottieAnimation*>(context);
    // A frame missed here is not retried; the next one simply replaces it.
    if (!ui_lock_timeout(FRAME_LOCK_TIMEOUT_MS)) return;
    // Read under the lock: drop_canvas and the destructor clear the buffer while the GUI lock is
    // held, so null means there is nothing to fill.
    if (animation->canvas_buf) {
        // Copies canvas_buf_size bytes, the size the task reported, into the buffer sized to
        // match.
        memcpy(animation->canvas_buf, frame, animation->canvas_buf_size);
        ui_obj_invalidate(animation->canvas);
    }
    ui_unlock();
}

const ui_class lottie_animation_class = {
    .base = &widget_lvgl_class,
    .name = "lottie_animation",
    .instance_size = sizeof(LottieAnimation),
    .constructor = constructor,
    .destructor = destructor,
    .event = nullptr,
    .draw = nullptr,
    .content_size = nullptr,
};

// The canvas still points at the old buffer: hidden, it is never drawn from it.
void drop_canvas(LottieAnimation* animation) {
    ui_obj_add_flag(animation->canvas, UI_OBJ_FLAG_HIDDEN);
    ui_obj_set_size(animation->canvas, 0, 0);
    mirt_free(animation->canvas_buf);
    animation->canvas_buf = nullptr;
    animation->canvas_buf_size = 0;
}

}  // namespace

LottieAnimation* lottie_animation_alloc(Widget* parent) {
    mirt_check(parent);
    auto* service = static_cast<LottieService*>(mirt_record_open(RECORD_LOTTIE));
    auto* animation =
        static_cast<LottieAnimation*>(widget_alloc_class(&lottie_animation_class, parent));
    // The widget is the frame callback's context, so frames reach it until the destructor frees
    // the task.
    animation->task = lottie_service_task_alloc(service, on_frame, animation);
    mirt_record_close(RECORD_LOTTIE);
    return animation;
}

void lottie_animation_free(LottieAnimation* animation) {
    widget_free(lottie_animation_get_base(animation));
}

Widget* lottie_animation_get_base(LottieAnimation* animation) {
    mirt_check(animation);
    return animation;
}

bool lottie_animation_set_source(LottieAnimation* animation, const char* path) {
    mirt_check(animation && path);
    // A new source stops the task: from here no frame arrives until it is started again.
    const bool loaded = lottie_service_task_set_source(animation->task, path);
    // Dropped whether or not loading worked, so a failed source leaves an empty, hidden canvas.
    drop_canvas(animation);
    LottieServiceTaskInfo info = {};
    if (!loaded || !lottie_service_task_get_info(animation->task, &info)) return false;
    animation->canvas_buf = static_cast<uint8_t*>(mirt_malloc(info.canvas_buf_size));
    animation->canvas_buf_size = info.canvas_buf_size;
    ui_canvas_set_buffer(animation->canvas, animation->canvas_buf, info.canvas_width,
                         info.canvas_height, ui_cf::ARGB8888_PREMULTIPLIED);
    ui_obj_set_size(animation->canvas, info.canvas_width, info.canvas_height);
    ui_obj_remove_flag(animation->canvas, UI_OBJ_FLAG_HIDDEN);
    return lottie_service_task_start(animation->task);
}

bool lottie_animation_override_slot(LottieAnimation* animation, const char* text) {
    mirt_check(animation && text);
    return lottie_service_task_override_slot(animation->task, text);
}
