// The lottie service: renders Lottie (JSON) vector animations with rlottie in a thread of its own
// and hands each finished frame to the task's callback. Frames are ARGB8888, premultiplied, rows
// packed (width x 4 bytes). Every call is a synchronous request to the service thread; clients
// wait for their request only, never for rendering.
#pragma once

#include <cstddef>
#include <cstdint>

#define RECORD_LOTTIE "lottie"  // LottieService

typedef struct LottieService LottieService;
typedef struct LottieServiceTask LottieServiceTask;

typedef struct {
    int32_t canvas_width;
    int32_t canvas_height;
    size_t canvas_buf_size;  // width x height x 4 bytes
} LottieServiceTaskInfo;

// Runs in the lottie thread with the task's frame buffer (canvas_buf_size bytes, valid during the
// call only). Keep it short: the next frame waits for it.
typedef void (*LottieServiceTaskCallback)(const uint8_t* frame, void* context);

// Service entry (thread "LottieSrv").
int32_t lottie_srv(void* context);

// A null task, path or text is a fatal check.
LottieServiceTask* lottie_service_task_alloc(LottieService* service,
                                             LottieServiceTaskCallback callback, void* context);
// After it returns, the callback is not called again.
void lottie_service_task_free(LottieServiceTask* task);
// Reads the file through the storage service and loads it; stops the task. False when the file
// is missing, too large, not a Lottie document, or has no frames, no frame rate or a canvas
// outside 1..LOTTIE_CANVAS_SIDE_MAX pixels per side.
bool lottie_service_task_set_source(LottieServiceTask* task, const char* file_path);
// `slot_str` is a JSON object of slot id -> {"p": property}; each named slot of the document
// takes the new value. False before a source, for text that is not such an object, or for a slot
// id the document does not have (nothing changes then).
bool lottie_service_task_override_slot(LottieServiceTask* task, const char* slot_str);
bool lottie_service_task_get_info(LottieServiceTask* task, LottieServiceTaskInfo* info);
// Plays the animation in a loop from where it stands (a single frame is shown once).
bool lottie_service_task_start(LottieServiceTask* task);
