// The supervisor's state, its events, and the steps that run on its thread.
#pragma once

#include "applications/services/gui/gui.h"
#include "applications/services/intercom/intercom.h"
#include "applications/services/power/power.h"
#include "applications/services/storage/storage.h"
#include "applications/services/supervisor/supervisor.h"
#include "mirt/core/event_loop.h"
#include "mirt/core/event_loop_timer.h"
#include "mirt/core/message_queue.h"
#include "mirt/core/string.h"

#define SUPERVISOR_TAG "Supervisor"

typedef enum : uint8_t {
    SupervisorEventTypeBatteryCriticalStart = 0,
    SupervisorEventTypeBatteryCriticalStop = 1,
    SupervisorEventTypeBatteryLowStart = 2,
    SupervisorEventTypeBatteryLowStop = 3,
    SupervisorEventTypeBatteryNotPresent = 4,
    SupervisorEventTypeBatteryPresent = 5,
    SupervisorEventTypeTickToDie = 6,
    SupervisorEventTypeIntercomError = 7,
    SupervisorEventTypeOKPressed = 8,
} SupervisorEventType;

typedef struct {
    SupervisorEventType type;
    MirtString* message;  // owned; only for IntercomError
} SupervisorEvent;

typedef struct {
    Gui* gui;
    ui_obj* front_label;  // present only while a warning shows
    ui_obj* back_label;
    bool input_locked;
    SupervisorOkAction ok_callback;  // the OK action of the shown warning
    uint32_t current_warnings;       // bit n = warning n
} SupervisorGui;

typedef struct {
    MirtEventLoop* event_loop;
    MirtMessageQueue* message_queue;
    MirtEventLoopTimer* battery_low_timer;
    MirtEventLoopTimer* battery_critical_timer;
    size_t battery_critical_counter;
    Power* power;
    Storage* storage;
    Intercom* intercom;
    SupervisorGui gui;
} Supervisor;

// Warnings and the labels (supervisor_gui.cpp). Each takes the GUI lock.
void supervisor_gui_init(Supervisor* supervisor);
void supervisor_warning_add(Supervisor* supervisor, SupervisorWarningType type);
void supervisor_warning_remove(Supervisor* supervisor, SupervisorWarningType type);
SupervisorWarningType supervisor_warning_current(const Supervisor* supervisor);
// Replaces the texts of the shown labels (a countdown, a progress message).
void supervisor_gui_set_texts(Supervisor* supervisor, const char* front, const char* back);

// The OK action of the shown warning; each ends in a reboot (supervisor_actions.cpp).
void supervisor_run_ok_action(Supervisor* supervisor, SupervisorOkAction action);
