// The timer's settings file "/data/settings.json" (the service's own data folder): one object
// {"version": 0, "timer": {"mode", "time", "work_time", "rest_time", "cycle_count",
// "enable_autostart", "enable_demo_mode"}}.
#pragma once

#include <cstddef>

#include "vesk_timer.h"

typedef struct {
    VeskTimerConfig timer_config;
} VeskTimerSettings;

// Ranges of the stored values: those the setup menus offer and every client accepts in a
// snapshot.
constexpr uint32_t VESK_TIMER_TIME_MN_MIN = 1;
constexpr uint32_t VESK_TIMER_TIME_MN_MAX = 1440;
constexpr uint32_t VESK_TIMER_INTERVAL_MN_MIN = 5;
constexpr uint32_t VESK_TIMER_INTERVAL_MN_MAX = 480;

// True when the whole file was read and has every member with the right JSON type. A value out
// of range or not whole is replaced by its default (logged). Must run on the service's thread.
bool vesk_timer_settings_load(VeskTimerSettings* settings);
// True when the whole text was written.
bool vesk_timer_settings_save(const VeskTimerSettings* settings);

// The file's text, without storage: parse (same rules as load) and print (formatted; free with
// mirt_free).
bool vesk_timer_settings_parse(const char* text, size_t size, VeskTimerConfig* config);
char* vesk_timer_settings_print(const VeskTimerConfig* config);

// Replaces values out of range by their defaults, logging each; true when nothing was replaced.
bool vesk_timer_config_sanitize(VeskTimerConfig* config);
