/*
 * Plays a frame animation file through a canvas widget, one frame at a time, driven by a toolkit
 * timer. anim_image_set_source opens the file, checks its header, sizes a buffer for one frame and
 * shows the first frame. After that, each timer tick calls step, which reads the next frame from
 * the file straight into the canvas buffer and advances through the current range: it moves to a
 * waiting range, loops, or ends. An end or a read failure pauses the timer and closes the file;
 * start and set_range reopen it, which marks that a seek is needed. A failed load hides the canvas
 * and shows a placeholder image in its place.
 */
#include "anim_image.h"

#include <cstring>

#include "applications/services/storage/storage.h"
#include "gui/modules/anim_file.h"
#include "mirt/core/check.h"
#include "mirt/core/log.h"
#include "mirt/core/memmgr.h"
#include "mirt/core/record.h"
#include "ui/canvas.h"
#include "ui/image.h"
#include "ui/timer.h"

// current_range is inclusive at both ends; frame_callback fires when current_idx equals
// frame_callback_idx, and the value it returns becomes the next index to fire on.
struct AnimImage : Widget {
    ui_obj* canvas;
    ui_obj* placeholder;  // the load-error image, hidden unless loading failed
    ui_timer* timer;
    // Exactly frame_size bytes; the canvas draws from this buffer, and each frame read overwrites
    // it in place.
    uint8_t* canvas_buf;  // one frame
    char* file_path;
    Storage* storage;
    // Allocated once in the constructor and reused for every source; it is opened and closed many
    // times but freed only in the destructor.
    File* file;
    AnimImageCompletedCallback completed_callback;
    void* completed_context;
    uint32_t frame_callback_idx;
    AnimImageFrameCallback frame_callback;
    void* frame_context;
    uint32_t frame_rate;
    uint32_t frame_count;
    size_t frame_size;
    uint32_t current_idx;  // the next frame to show
    AnimImageRange current_range;
    // Set by anim_image_set_range with wait_end, and taken over as current_range when the current
    // range passes its end.
    AnimImageRange waiting_range;
    bool has_waiting_range;
    bool is_loaded;
    bool needs_seek;  // the file position is not at current_idx
};

namespace {

AnimImage* self(ui_obj* obj) {
    return static_cast<AnimImage*>(obj);
}

void close_file(AnimImage* anim) {
    // Closes only an open file, so halt, set_source and the failure paths can each call it again
    // without effect.
    if (storage_file_is_open(anim->file)) storage_file_close(anim->file);
}

// Opens the file again after a stop or an end; the next frame is then sought.
bool reopen_file(AnimImage* anim) {
    // An open file keeps its read position, so needs_seek is left unchanged.
    if (storage_file_is_open(anim->file)) return true;
    // A fresh open starts at byte 0, not at the frame for current_idx, so the next read must seek
    // first.
    anim->needs_seek = true;
    if (storage_file_open(anim->file, anim->file_path, FSAM_READ, FSOM_OPEN_EXISTING)) return true;
    MIRT_LOG_E(ANIM_FILE_TAG, "Failed to open file %s", anim->file_path);
    return false;
}

void pause_timer(AnimImage* anim) {
    ui_timer_pause(anim->timer);
}

// A file that stopped reading: playback ends where it is.
void halt(AnimImage* anim) {
    pause_timer(anim);
    close_file(anim);
}

bool read_frame(AnimImage* anim) {
    // A seek is also made at the range's start, because reaching begin after a loop or a jump
    // leaves the file position at some other frame.
    if (anim->needs_seek || anim->current_idx == anim->current_range.begin_idx) {
        uint64_t offset = anim_file_frame_offset(anim->frame_size, anim->current_idx);
        // The 32-bit cast holds because the header check limits files to UINT32_MAX bytes.
        if (!storage_file_seek(anim->file, uint32_t(offset), true)) {
            MIRT_LOG_E(ANIM_FILE_TAG, "Failed to seek file %s", anim->file_path);
            return false;
        }
        anim->needs_seek = false;
    }
    if (storage_file_read(anim->file, anim->canvas_buf, anim->frame_size) != anim->frame_size) {
        MIRT_LOG_E(ANIM_FILE_TAG, "Failed to read a frame from file");
        // A short read leaves the file position unknown, so the next attempt seeks first.
        anim->needs_seek = true;
        return false;
    }
    // The canvas draws canvas_buf directly, so marking it dirty is all that is needed to show the
    // new frame.
    ui_obj_invalidate(anim->canvas);
    return true;
}

// Shows the frame at current_idx and moves on; at the range's end takes the waiting range, loops
// or finishes (pauses, closes the file, calls the completed callback). False when playback
// stopped because the file could not be read.
bool step(AnimImage* anim) {
    if (!reopen_file(anim)) {
        halt(anim);
        return false;
    }
    // The callback fires before its frame is read; e.g. with index 5 and a callback that returns
    // 9, it fires at frame 5 and then at frame 9.
    if (anim->frame_callback && anim->current_idx == anim->frame_callback_idx) {
        anim->frame_callback_idx = anim->frame_callback(anim->current_idx, anim->frame_context);
    }
    if (!read_frame(anim)) {
        halt(anim);
        return false;
    }
    anim->current_idx++;
    // E.g. with range 0..3, after frame 3 is shown current_idx is 4, which is past the end, so the
    // end-of-range cases below apply.
    if (anim->current_idx <= anim->current_range.end_idx) return true;
    if (anim->has_waiting_range) {
        anim->current_range = anim->waiting_range;
        anim->has_waiting_range = false;
        anim->current_idx = anim->current_range.begin_idx;
        return true;
    }
    // The index is reset to begin in both cases, so a later anim_image_start replays the range
    // from its first frame.
    anim->current_idx = anim->current_range.begin_idx;
    if (anim->current_range.loop) return true;
    halt(anim);
    if (anim->completed_callback) anim->completed_callback(anim->completed_context);
    // Reaching the end still returns true; only a failed open or read returns false.
    return true;
}

void on_timer(ui_timer* timer) {
    // The result is ignored because, on failure, step has already halted playback.
    step(static_cast<AnimImage*>(timer->user_data));
}

void show_placeholder(AnimImage* anim, bool error) {
    if (error) {
        // The placeholder takes the canvas's place, so a failed load does not leave a stale frame
        // on show.
        ui_obj_add_flag(anim->canvas, UI_OBJ_FLAG_HIDDEN);
        ui_obj_remove_flag(anim->placeholder, UI_OBJ_FLAG_HIDDEN);
    } else {
        ui_obj_remove_flag(anim->canvas, UI_OBJ_FLAG_HIDDEN);
        ui_obj_add_flag(anim->placeholder, UI_OBJ_FLAG_HIDDEN);
    }
}

void constructor(ui_obj* obj) {
    AnimImage* anim = self(obj);
    ui_obj_set_size(anim, UI_SIZE_CONTENT, UI_SIZE_CONTENT);
    anim->canvas = ui_canvas_create(anim);
    anim->placeholder = ui_image_create(anim);
    ui_image_set_src_dsc(anim->placeholder, ui_image_placeholder());
    ui_obj_add_flag(anim->placeholder, UI_OBJ_FLAG_HIDDEN);
    // Created paused with period 0; anim_image_set_source gives it the file's period and starts
    // it.
    anim->timer = ui_timer_create(on_timer, 0, anim);
    ui_timer_pause(anim->timer);
    anim->storage = static_cast<Storage*>(mirt_record_open(RECORD_STORAGE));
    anim->file = storage_file_alloc(anim->storage);
}

void destructor(ui_obj* obj) {
    AnimImage* anim = self(obj);
    ui_timer_delete(anim->timer);
    storage_file_free(anim->file);  // closes it
    // Balances the mirt_record_open in the constructor.
    mirt_record_close(RECORD_STORAGE);
    mirt_free(anim->canvas_buf);
    mirt_free(anim->file_path);
}

// Reads and checks the header of the open file; fills in the geometry.
bool load_header(AnimImage* anim, AnimFileHeader* header) {
    uint8_t bytes[ANIM_FILE_HEADER_SIZE];
    // A file shorter than 28 bytes fails here, before any field is parsed.
    if (storage_file_read(anim->file, bytes, sizeof(bytes)) != sizeof(bytes)) {
        MIRT_LOG_E(ANIM_FILE_TAG, "Failed to read file header");
        return false;
    }
    *header = anim_file_header_parse(bytes);
    // frame_size is written only when the header check passes.
    return anim_file_header_check(*header, storage_file_size(anim->file), &anim->frame_size);
}

}  // namespace

const ui_class anim_image_lvgl_class = {
    .base = &widget_lvgl_class,
    .name = "anim_image",
    .instance_size = sizeof(AnimImage),
    .constructor = constructor,
    .destructor = destructor,
    .event = nullptr,
    .draw = nullptr,
    .content_size = nullptr,
};

AnimImage* anim_image_alloc(Widget* parent) {
    return static_cast<AnimImage*>(widget_alloc_class(&anim_image_lvgl_class, parent));
}

void anim_image_free(AnimImage* anim) {
    mirt_check(anim);
    widget_free(anim);
}

Widget* anim_image_get_base(AnimImage* anim) {
    mirt_check(anim);
    return anim;
}

bool anim_image_set_source(AnimImage* anim, const char* path) {
    mirt_check(anim && path);
    // Playback is stopped and state cleared first, so a failed load leaves the widget unloaded
    // with its timer paused.
    close_file(anim);
    pause_timer(anim);
    anim->is_loaded = false;
    anim->has_waiting_range = false;
    mirt_free(anim->file_path);
    // The path is copied because reopen_file needs it later, after the caller's string may be
    // gone.
    anim->file_path = mirt_strdup(path);

    AnimFileHeader header;
    bool ok = false;
    if (!storage_file_open(anim->file, path, FSAM_READ, FSOM_OPEN_EXISTING)) {
        MIRT_LOG_E(ANIM_FILE_TAG, "Failed to open file %s", path);
    } else {
        ok = load_header(anim, &header);
    }
    if (!ok) {
        close_file(anim);
        show_placeholder(anim, true);
        return false;
    }
    // The buffer is allocated again for each source, because the frame size can differ from one
    // file to the next.
    mirt_free(anim->canvas_buf);
    anim->canvas_buf = static_cast<uint8_t*>(mirt_malloc(anim->frame_size));
    ui_canvas_set_buffer(anim->canvas, anim->canvas_buf, int32_t(header.width),
                         int32_t(header.height),
                         header.bytes_per_pixel == 3 ? ui_cf::RGB888 : ui_cf::L8);
    show_placeholder(anim, false);
    anim->frame_rate = header.fps;
    anim->frame_count = header.frame_count;
    ui_timer_set_period(anim->timer, anim_file_period_ms(header.fps));
    anim->is_loaded = true;
    // The default range is the whole file, looping; e.g. 10 frames give 0..9.
    anim->current_range = AnimImageRange{0, header.frame_count - 1, true};
    anim->current_idx = 0;
    anim->needs_seek = true;
    // The first frame is shown at once, and the timer is started only if that read worked.
    if (step(anim)) {
        ui_timer_reset(anim->timer);
        ui_timer_resume(anim->timer);
    }
    return true;
}

void anim_image_set_range(AnimImage* anim, uint32_t begin, uint32_t end, bool loop, bool wait_end) {
    mirt_check(anim);
    mirt_check(end >= begin);
    if (!anim->is_loaded) return;
    const uint32_t last = anim->frame_count - 1;
    // Both ends are clamped to the last frame; e.g. with 10 frames, 4..20 becomes 4..9 and 15..20
    // becomes 9..9.
    AnimImageRange range = {begin > last ? last : begin, end > last ? last : end, loop};
    if (!reopen_file(anim)) {
        halt(anim);
        return;
    }
    if (wait_end) {
        anim->waiting_range = range;
        anim->has_waiting_range = true;
        // The timer is resumed when current_idx is still within the current range, so playback
        // runs to that range's end and then moves to the waiting range.
        if (anim->current_idx <= anim->current_range.end_idx) ui_timer_resume(anim->timer);
        return;
    }
    anim->has_waiting_range = false;
    anim->current_range = range;
    // A switch that does not wait drops any waiting range and restarts the timer's period from
    // now.
    anim->current_idx = range.begin_idx;
    ui_timer_resume(anim->timer);
    ui_timer_reset(anim->timer);
    step(anim);  // shows `begin` now; a one-frame range that does not loop ends here
}

void anim_image_set_loop(AnimImage* anim, bool loop) {
    mirt_check(anim);
    // Only the loop flag changes; it decides what happens at the current range's next end and does
    // not restart a finished animation.
    anim->current_range.loop = loop;
}

void anim_image_start(AnimImage* anim) {
    mirt_check(anim);
    if (!anim->is_loaded) return;
    // Playback continues from current_idx; if the file was closed, reopening it marks that a seek
    // is needed.
    if (!reopen_file(anim)) return;
    ui_timer_resume(anim->timer);
}

void anim_image_stop(AnimImage* anim) {
    mirt_check(anim);
    if (!anim->is_loaded) return;
    halt(anim);
}

void anim_image_rewind(AnimImage* anim) {
    mirt_check(anim);
    anim->has_waiting_range = false;
    // Only the position changes; the timer is left as it is, and the next step seeks to begin.
    anim->current_idx = anim->current_range.begin_idx;
    anim->needs_seek = true;
}

void anim_image_set_frame_callback(AnimImage* anim, uint32_t frame_idx,
                                   AnimImageFrameCallback callback, void* context) {
    mirt_check(anim);
    anim->frame_callback_idx = frame_idx;
    anim->frame_callback = callback;
    anim->frame_context = context;
}

void anim_image_set_completed_callback(AnimImage* anim, AnimImageCompletedCallback callback,
                                       void* context) {
    mirt_check(anim);
    anim->completed_callback = callback;
    anim->completed_context = context;
}

bool anim_image_is_loaded(const AnimImage* anim) {
    mirt_check(anim);
    return anim->is_loaded;
}

bool anim_image_is_playing(const AnimImage* anim) {
    mirt_check(anim);
    // Playing means loaded with the timer running, so a finished or halted animation reads false.
    return anim->is_loaded && !anim->timer->paused;
}

uint32_t anim_image_get_frame_count(const AnimImage* anim) {
    mirt_check(anim);
    return anim->frame_count;
}

uint32_t anim_image_get_period_ms(const AnimImage* anim) {
    mirt_check(anim);
    // The period comes from the last file that loaded (1000 / fps ms) and stays 0 until a file has
    // loaded.
    return anim->timer->period;
}

AnimImageRange anim_image_get_range(const AnimImage* anim) {
    mirt_check(anim);
    return anim->current_range;
}
