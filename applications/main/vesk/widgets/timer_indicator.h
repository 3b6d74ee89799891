// Timer indicator: the looping label animation of the timer's state ("VESK", "REST", wide or
// narrow) on the front display. Setting a state loads only that state's file. Going from WorkBig
// to Work (an open-ended timer that becomes a counted one) plays the transition file once while
// the indicator narrows from its wide to its narrow width (666 ms, cubic Bezier 307, 0, 307,
// 1024), then loops the Work file. All calls with the GUI lock held.
#pragma once

#include <cstdint>

#include "applications/services/gui/modules/anim_image.h"
#include "applications/services/gui/modules/widget.h"

typedef enum : uint8_t {
    TimerIndicatorStateWork = 0,
    TimerIndicatorStateRest = 1,
    TimerIndicatorStateWorkBig = 2,
    TimerIndicatorStateRestBig = 3,
} TimerIndicatorState;

// The files of the four states and of the WorkBig to Work transition. The strings must outlive
// the indicator (they are kept, not copied).
typedef struct {
    const char* work;
    const char* rest;
    const char* work_big;
    const char* rest_big;
    const char* transition;
} TimerIndicatorAnimSources;

typedef struct TimerIndicator TimerIndicator;

extern const ui_class timer_indicator_lvgl_class;

// The app's files under /ext/apps_assets/vesk/animations/.
extern const TimerIndicatorAnimSources timer_indicator_vesk_sources;

// Null parent is fatal.
TimerIndicator* timer_indicator_alloc(Widget* parent);
void timer_indicator_free(TimerIndicator* indicator);
Widget* timer_indicator_get_base(TimerIndicator* indicator);

// Null is fatal. Takes effect at the next state change.
void timer_indicator_set_anim_sources(TimerIndicator* indicator,
                                      const TimerIndicatorAnimSources* sources);
// A state above RestBig, or a state set before the sources, is fatal. Setting the state shown
// already changes nothing.
void timer_indicator_set_state(TimerIndicator* indicator, TimerIndicatorState state);
// The animation inside (to stop and restart it).
AnimImage* timer_indicator_get_anim_image(TimerIndicator* indicator);
