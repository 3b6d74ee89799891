// A lottie task: one document loaded into rlottie, its canvas, and the timer that plays it.
#include <rlottie_capi.h>

#include <cmath>
#include <cstdio>
#include <cstring>

#include "lottie_i.h"
#include "lottie_slots.h"
#include "mirt/core/check.h"
#include "mirt/core/kernel.h"
#include "mirt/core/log.h"
#include "mirt/core/memmgr.h"

namespace {

// rlottie caches parsed documents by key: the key names the exact text, so a document whose
// slots were rewritten is parsed anew and an unchanged one may come from the cache.
void document_key(const char* text, size_t size, char* key, size_t key_size) {
    // The key joins the length and a 64-bit hash of the resolved text. For example, a 1200-byte
    // text gives "dravik:1200:" followed by 16 hex digits, which fits the 48-byte buffer even for
    // a 20-digit size.
    uint64_t hash = 1469598103934665603ull;  // FNV-1a
    for (size_t i = 0; i < size; i++) {
        hash ^= (uint8_t)text[i];
        hash *= 1099511628211ull;
    }
    snprintf(key, key_size, "dravik:%zu:%016llx", size, (unsigned long long)hash);
}

// Stops the timer and drops a first frame that has not been rendered yet.
void stop_timer(LottieServiceTask* task) {
    // timer_period 0 marks the timer as stopped. Clearing first_frame_pending makes an
    // on_first_frame callback that is still queued return without rendering.
    mirt_event_loop_timer_stop(task->timer);
    task->timer_period = 0;
    task->first_frame_pending = false;
}

// The timer goes first: no frame may be rendered into a canvas that is gone.
void drop_source(LottieServiceTask* task) {
    // Resets every field that set_source fills, so get_info, start and override_slot all return
    // false until a new source loads.
    stop_timer(task);
    if (task->animation) lottie_animation_destroy(task->animation);
    task->animation = nullptr;
    mirt_free(task->canvas_buf);
    task->canvas_buf = nullptr;
    mirt_free(task->document);
    task->document = nullptr;
    task->document_size = 0;
    task->info = LottieServiceTaskInfo{};
    task->fps = 0;
    task->max_frame = 0;
    task->current_frame = 0;
}

// Null when the file cannot be read whole or is larger than the cap.
char* read_file(Storage* storage, const char* path, size_t* size) {
    File* file = storage_file_alloc(storage);
    char* text = nullptr;
    if (!storage_file_open(file, path, FSAM_READ, FSOM_OPEN_EXISTING)) {
        MIRT_LOG_E(LOTTIE_TAG, "Failed to open %s", path);
    } else {
        const uint64_t file_size = storage_file_size(file);
        // Empty files and files over the cap are both refused before anything is allocated; for
        // example, a 300 KiB file exceeds the 256 KiB cap.
        if (file_size == 0 || file_size > LOTTIE_FILE_SIZE_MAX) {
            MIRT_LOG_E(LOTTIE_TAG, "%s: size %llu outside 1..%zu bytes", path,
                       (unsigned long long)file_size, LOTTIE_FILE_SIZE_MAX);
        } else {
            // The text is not zero-terminated here. The size travels with it, and the slot
            // functions parse it by length.
            text = static_cast<char*>(mirt_malloc((size_t)file_size + 1));
            if (storage_file_read(file, text, (size_t)file_size) != file_size) {
                MIRT_LOG_E(LOTTIE_TAG, "Failed to read %s", path);
                mirt_free(text);
                text = nullptr;
            } else {
                *size = (size_t)file_size;
            }
        }
    }
    storage_file_free(file);
    return text;
}

// rlottie's view of `document` with its slots resolved; null when it does not load.
Lottie_Animation* load(const char* document, size_t size) {
    size_t resolved_size = 0;
    // rlottie gets only the resolved copy, which is freed after loading. Callers keep the original
    // text, whose slot table lottie_slots_override edits later.
    char* resolved = lottie_slots_resolve(document, size, &resolved_size);
    if (!resolved) return nullptr;
    char key[48];
    document_key(resolved, resolved_size, key, sizeof key);
    Lottie_Animation* animation = lottie_animation_from_data(resolved, key, "");
    mirt_free(resolved);
    return animation;
}

void on_timer(void* context) {
    lottie_service_task_update(static_cast<LottieServiceTask*>(context));
}

// Runs from the loop's pending callbacks. A task freed since start, or stopped since then
// (including by a new source), renders nothing.
void on_first_frame(void* context) {
    auto* task = static_cast<LottieServiceTask*>(context);
    if (task->released || !task->first_frame_pending) return;
    task->first_frame_pending = false;
    lottie_service_task_update(task);
}

// Frees the task struct itself. It runs after every earlier pending callback for the task, so none
// of them sees freed memory.
void release(void* context) {
    mirt_free(context);
}

}  // namespace

bool lottie_timing(size_t total_frames, double frame_rate, float* fps, float* max_frame) {
    // Zero frames, a NaN or infinite rate, and a rate of zero or below are refused before the
    // division.
    if (total_frames == 0 || !std::isfinite(frame_rate) || frame_rate <= 0) return false;
    // rlottie's own duration() counts one frame less; the document's frame rate is the rate.
    const double duration = (double)total_frames / frame_rate;
    // A very small rate can push the quotient to infinity, so the duration is checked as well.
    if (!std::isfinite(duration) || duration <= 0) return false;
    *fps = (float)(total_frames / duration);
    *max_frame = (float)(total_frames - 1);
    // For example, 60 frames at 30 fps give a duration of 2 s, fps 30 and max_frame 59. The float
    // casts can still yield an infinite or zero fps, hence the final check.
    return std::isfinite(*fps) && *fps > 0;
}

uint32_t lottie_timer_period(float fps) {
    mirt_check(fps > 0);
    // The period is truncated: 30 fps gives 33 ms, 60 fps gives 16 ms, and any rate above 1000 fps
    // is held at 1 ms.
    const float period = 1000.0f / fps;
    return period < 1.0f ? 1u : (uint32_t)period;
}

float lottie_frame_advance(float current, uint32_t elapsed_ms, float fps, float max_frame) {
    // A single-frame document always stays at frame 0.
    if (max_frame <= 0) return 0;
    // For example, current 10 with 50 ms elapsed at 30 fps gives 10 + 1.5 = 11.5.
    float frame = current + (float)elapsed_ms / 1000.0f * fps;
    // A position equal to max_frame is kept. Past it, for example 61.5 with max_frame 59, fmod
    // gives 2.5.
    if (frame > max_frame) frame = std::fmod(frame, max_frame);
    return frame;
}

LottieServiceTask* lottie_task_alloc(LottieService* service, LottieServiceTaskCallback callback,
                                     void* context) {
    // The zeroed struct means no source, timer period 0, no first frame pending and not released.
    auto* task = mirt_new_zeroed<LottieServiceTask>();
    task->owner = service;
    // One periodic timer per task, reused across sources. Only lottie_task_start arms it.
    task->timer = mirt_event_loop_timer_alloc(service->event_loop, on_timer,
                                              MirtEventLoopTimerTypePeriodic, task);
    task->callback = callback;
    task->callback_context = context;
    return task;
}

void lottie_task_free(LottieServiceTask* task) {
    // drop_source stops the timer before the timer is freed.
    drop_source(task);
    mirt_event_loop_timer_free(task->timer);
    task->timer = nullptr;
    // A first frame may still be pending on the loop: it sees `released` and renders nothing,
    // and the memory goes after it (pending callbacks run in order).
    task->released = true;
    mirt_event_loop_pend_callback(task->owner->event_loop, release, task);
}

bool lottie_task_set_source(LottieServiceTask* task, const char* file_path) {
    // Any previous source is dropped first, even when the new one fails, so a failed call leaves
    // the task with no source and stopped.
    drop_source(task);
    size_t size = 0;
    char* document = read_file(task->owner->storage, file_path, &size);
    if (!document) return false;
    Lottie_Animation* animation = load(document, size);
    if (!animation) {
        MIRT_LOG_E(LOTTIE_TAG, "%s: not a Lottie document", file_path);
        mirt_free(document);
        return false;
    }
    size_t width = 0, height = 0;
    lottie_animation_get_size(animation, &width, &height);
    float fps = 0, max_frame = 0;
    const bool timing_ok =
        lottie_timing(lottie_animation_get_totalframe(animation),
                      lottie_animation_get_framerate(animation), &fps, &max_frame);
    // Each side is limited to 1..320 px, which bounds the canvas at 320 x 320 x 4 = 409600 bytes.
    const bool size_ok = width >= 1 && height >= 1 && width <= LOTTIE_CANVAS_SIDE_MAX &&
                         height <= LOTTIE_CANVAS_SIDE_MAX;
    if (!timing_ok || !size_ok) {
        MIRT_LOG_E(LOTTIE_TAG, "%s: %zux%zu, %zu frames at %.2f fps refused", file_path, width,
                   height, lottie_animation_get_totalframe(animation),
                   lottie_animation_get_framerate(animation));
        lottie_animation_destroy(animation);
        mirt_free(document);
        return false;
    }
    task->animation = animation;
    task->document = document;
    task->document_size = size;
    task->fps = fps;
    task->max_frame = max_frame;
    // A new source starts at frame 0, and its timer stays stopped until start.
    task->current_frame = 0;
    task->info.canvas_width = (int32_t)width;
    task->info.canvas_height = (int32_t)height;
    // For example, a 72x16 canvas takes 72 x 16 x 4 = 4608 bytes.
    task->info.canvas_buf_size = width * height * 4;
    task->canvas_buf = static_cast<uint8_t*>(mirt_malloc(task->info.canvas_buf_size));
    return true;
}

bool lottie_task_override_slot(LottieServiceTask* task, const char* slot_str) {
    // The override edits the stored text, which already holds earlier overrides, so successive
    // overrides add up.
    if (!task->animation) return false;
    size_t size = 0;
    char* document = lottie_slots_override(task->document, task->document_size, slot_str, &size);
    if (!document) {
        MIRT_LOG_W(LOTTIE_TAG, "Slot override refused");
        return false;
    }
    Lottie_Animation* animation = load(document, size);
    size_t width = 0, height = 0;
    if (animation) lottie_animation_get_size(animation, &width, &height);
    // The rewritten document must keep the canvas size and frame count, because the canvas buffer
    // and max_frame come from the first load. Otherwise the old animation and text stay in place.
    if (!animation || (int32_t)width != task->info.canvas_width ||
        (int32_t)height != task->info.canvas_height ||
        lottie_animation_get_totalframe(animation) != (size_t)task->max_frame + 1) {
        if (animation) lottie_animation_destroy(animation);
        mirt_free(document);
        MIRT_LOG_W(LOTTIE_TAG, "Slot override does not load");
        return false;
    }
    // The old animation is replaced only after the new one has loaded. current_frame and the timer
    // carry on with the new document.
    lottie_animation_destroy(task->animation);
    task->animation = animation;
    mirt_free(task->document);
    task->document = document;
    task->document_size = size;
    return true;
}

bool lottie_task_get_info(LottieServiceTask* task, LottieServiceTaskInfo* info) {
    if (!task->animation) return false;
    *info = task->info;
    return true;
}

bool lottie_task_start(LottieServiceTask* task) {
    // Without a source, nothing starts and false is returned.
    if (!task->animation) return false;
    // Resets the time base so the first update counts no time from before start. current_frame is
    // kept, so a second start resumes where playback stands.
    task->last_frame_time = mirt_get_tick();
    // A single-frame document (max_frame 0) gets no timer, so only its first frame is rendered,
    // once.
    if (std::ceil(task->max_frame) > 0) {
        task->timer_period = lottie_timer_period(task->fps);
        mirt_event_loop_timer_start(task->timer, task->timer_period);
    }
    // One first frame for any number of starts: a pending one is not queued again.
    if (!task->first_frame_pending) {
        task->first_frame_pending = true;
        mirt_event_loop_pend_callback(task->owner->event_loop, on_first_frame, task);
    }
    return true;
}

void lottie_service_task_update(LottieServiceTask* task) {
    if (!task->animation) return;
    // Ticks are unsigned 32-bit values, so the subtraction stays correct when the tick counter
    // wraps around.
    const uint32_t now = mirt_get_tick();
    task->current_frame = lottie_frame_advance(task->current_frame, now - task->last_frame_time,
                                               task->fps, task->max_frame);
    task->last_frame_time = now;
    // Rounds to the nearest frame, so 11.5 renders frame 12. The clamp keeps the index at most
    // max_frame.
    size_t frame = (size_t)std::lround(task->current_frame);
    if (frame > (size_t)task->max_frame) frame = (size_t)task->max_frame;
    const LottieServiceTaskInfo& info = task->info;
    // Each frame starts from a fully transparent canvas.
    memset(task->canvas_buf, 0, info.canvas_buf_size);
    lottie_animation_render(task->animation, frame, reinterpret_cast<uint32_t*>(task->canvas_buf),
                            (size_t)info.canvas_width, (size_t)info.canvas_height,
                            (size_t)info.canvas_width * 4);
    // The callback runs in the service thread and gets the canvas only for the call. No request or
    // other timer is handled until it returns.
    if (task->callback) task->callback(task->canvas_buf, task->callback_context);
}
