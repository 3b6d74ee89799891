/*
 * Allocates, empties and frees the descriptor whose five strings a settings application fills. The
 * descriptor owns each string that alloc creates, and free releases them together with the struct.
 * Reset leaves the strings allocated, so the same descriptor can be filled again.
 */
#include "settings_app_descriptor.h"

#include "mirt/core/check.h"
#include "mirt/core/memmgr.h"

SettingsAppDescriptor* settings_app_descriptor_alloc() {
    // mirt_malloc is not asked to zero the block; each of the five fields is set on the lines
    // below before the descriptor is returned.
    auto* d = static_cast<SettingsAppDescriptor*>(mirt_malloc(sizeof(SettingsAppDescriptor)));
    d->front_title = mirt_string_alloc();
    d->back_title = mirt_string_alloc();
    d->menu_extra = mirt_string_alloc();
    d->front_icon = mirt_string_alloc();
    d->back_icon = mirt_string_alloc();
    return d;
}

void settings_app_descriptor_reset(SettingsAppDescriptor* d) {
    mirt_check(d);
    mirt_string_reset(d->front_title);
    mirt_string_reset(d->back_title);
    mirt_string_reset(d->menu_extra);
    mirt_string_reset(d->front_icon);
    mirt_string_reset(d->back_icon);
}

void settings_app_descriptor_free(SettingsAppDescriptor* d) {
    mirt_check(d);
    mirt_string_free(d->front_title);
    mirt_string_free(d->back_title);
    mirt_string_free(d->menu_extra);
    mirt_string_free(d->front_icon);
    mirt_string_free(d->back_icon);
    // The strings are freed before the struct, because freeing the struct first would lose the
    // pointers to them.
    mirt_free(d);
}
