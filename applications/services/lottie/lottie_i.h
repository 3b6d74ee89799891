// The lottie service's state, its requests and the task operations that run in its thread.
#pragma once

#include <cstddef>
#include <cstdint>

#include "applications/services/storage/storage.h"
#include "lottie.h"
#include "mirt/core/api_lock.h"
#include "mirt/core/event_loop.h"
#include "mirt/core/event_loop_timer.h"
#include "mirt/core/message_queue.h"

#define LOTTIE_TAG "Lottie"

// A larger file is refused before it is read: the whole document is held in memory.
constexpr size_t LOTTIE_FILE_SIZE_MAX = 256 * 1024;
// Canvas width and height are each 1 to this many pixels (both displays fit several times).
constexpr int32_t LOTTIE_CANVAS_SIDE_MAX = 320;

typedef enum : uint8_t {
    LottieServiceRequestTypeAlloc = 0,
    LottieServiceRequestTypeFree = 1,
    LottieServiceRequestTypeSetSource = 2,
    LottieServiceRequestTypeOverrideSlot = 3,
    LottieServiceRequestTypeGetInfo = 4,
    LottieServiceRequestTypeStart = 5,
} LottieServiceRequestType;

typedef struct {
    LottieServiceRequestType type;
    union {
        struct {
            LottieServiceTaskCallback callback;
            void* callback_context;
        } alloc;
        struct {
            LottieServiceTask* task;
        } free;
        struct {
            LottieServiceTask* task;
            const char* file_path;
        } set_source;
        struct {
            LottieServiceTask* task;
            const char* slot_str;
        } override_slot;
        struct {
            LottieServiceTask* task;
            LottieServiceTaskInfo* task_info;
        } get_info;
        struct {
            LottieServiceTask* task;
        } start;
    } request;
    void* result;  // bool*, or LottieServiceTask** for Alloc
    MirtApiLock lock;
} LottieServiceMessage;

struct LottieService {
    MirtEventLoop* event_loop;
    MirtMessageQueue* message_queue;
    Storage* storage;
};

typedef struct Lottie_Animation_S Lottie_Animation;

struct LottieServiceTask {
    LottieService* owner;
    MirtEventLoopTimer* timer;
    uint8_t* canvas_buf;          // ARGB8888 premultiplied, info.canvas_buf_size bytes
    Lottie_Animation* animation;  // rlottie's loaded document, null without a source
    char* document;  // the source text with the current slot values (slot overrides rewrite it)
    size_t document_size;
    LottieServiceTaskCallback callback;
    void* callback_context;
    LottieServiceTaskInfo info;
    float fps;
    float max_frame;  // last frame index
    float current_frame;
    uint32_t last_frame_time;  // tick of the last update
    uint32_t timer_period;     // ms while the timer runs, 0 while it is stopped
    bool first_frame_pending;  // started; its first frame waits on the loop
    bool released;             // freed by its client; the memory goes at the next loop pass
};

// The timing of a document: `fps` = frames / duration, `max_frame` = frames - 1. False for no
// frames or a frame rate that is not a positive finite number.
bool lottie_timing(size_t total_frames, double frame_rate, float* fps, float* max_frame);
// The timer period for a frame rate: 1000 / fps ms, at least 1.
uint32_t lottie_timer_period(float fps);
// The frame position `elapsed_ms` after `current`. Past `max_frame` the position wraps by whole
// passes of `max_frame` frames (fmod), so a long stall lands inside the animation.
float lottie_frame_advance(float current, uint32_t elapsed_ms, float fps, float max_frame);

// Task operations; service thread only.
LottieServiceTask* lottie_task_alloc(LottieService* service, LottieServiceTaskCallback callback,
                                     void* context);
void lottie_task_free(LottieServiceTask* task);
bool lottie_task_set_source(LottieServiceTask* task, const char* file_path);
bool lottie_task_override_slot(LottieServiceTask* task, const char* slot_str);
bool lottie_task_get_info(LottieServiceTask* task, LottieServiceTaskInfo* info);
bool lottie_task_start(LottieServiceTask* task);
// Renders the frame for the time now and hands it to the callback.
void lottie_service_task_update(LottieServiceTask* task);
