// What a settings application tells the settings menu about itself. Its entry function, called
// with a descriptor, fills it and returns at once; called without one (by the loader), it runs.
#pragma once

#include "mirt/core/string.h"

typedef struct {
    MirtString* front_title;
    MirtString* back_title;
    MirtString* menu_extra;  // the row's sub-label; empty: none
    MirtString* front_icon;
    MirtString* back_icon;
} SettingsAppDescriptor;

SettingsAppDescriptor* settings_app_descriptor_alloc();
// Empties all five strings.
void settings_app_descriptor_reset(SettingsAppDescriptor* descriptor);
void settings_app_descriptor_free(SettingsAppDescriptor* descriptor);
