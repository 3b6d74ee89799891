/*
 * Builds and runs the Settings launcher. Each settings application's entry function is called with
 * a fresh descriptor, and the titles, icons and sub-label it fills become launcher rows. Those
 * rows point into the descriptors' strings. The descriptors must therefore outlive launcher_run,
 * and free_rows releases them only after it returns. An optional appid argument is changed into
 * the matching application's name before it reaches the launcher as the preselected row.
 */
#include "settings_menu.h"

#include <cstring>

#include "applications/system/launcher/launcher.h"
#include "firmware_applications/applications.h"
#include "mirt/core/memmgr.h"
#include "settings_app_descriptor.h"

namespace {

const LauncherLook kLook = {
    "SETTINGS",
    "/ext/apps_assets/settings/animations/settings_front_13x13.anim",
    "/ext/apps_assets/settings/images/settings_back_18x18.bin",
    "/ext/apps_assets/settings/images/settings_back_7x7.bin",
    "SETTINGS",
};

// The rows' texts, owned for the application's life.
struct Rows {
    LauncherItem* items;
    SettingsAppDescriptor** descriptors;
    uint32_t count;
};

Rows describe_settings_apps() {
    Rows rows{};
    rows.count = TARVO_SETTINGS_APPS_COUNT;
    // With an empty settings table the arrays stay null and count stays 0, so launcher_run gets no
    // rows and free_rows' loop does nothing.
    if (rows.count == 0) return rows;
    rows.items = static_cast<LauncherItem*>(mirt_malloc(sizeof(LauncherItem) * rows.count));
    rows.descriptors = static_cast<SettingsAppDescriptor**>(
        mirt_malloc(sizeof(SettingsAppDescriptor*) * rows.count));
    for (uint32_t i = 0; i < rows.count; i++) {
        const TarvoInternalApplication& app = TARVO_SETTINGS_APPS[i];
        SettingsAppDescriptor* d = settings_app_descriptor_alloc();
        settings_app_descriptor_reset(d);
        // Given a descriptor, the application only fills it and returns, so building a row does
        // not start the application.
        app.app(d);
        rows.descriptors[i] = d;
        // An empty sub-label is passed as nullptr rather than as an empty text.
        const bool extra = !mirt_string_empty(d->menu_extra);
        // Every text pointer in the row points into d's strings, which is why d is kept in
        // descriptors until free_rows.
        rows.items[i] = LauncherItem{mirt_string_get_cstr(d->front_title),
                                     mirt_string_get_cstr(d->back_title),
                                     extra ? mirt_string_get_cstr(d->menu_extra) : nullptr,
                                     mirt_string_get_cstr(d->front_icon),
                                     mirt_string_get_cstr(d->back_icon),
                                     app.name};
    }
    return rows;
}

void free_rows(Rows& rows) {
    for (uint32_t i = 0; i < rows.count; i++) settings_app_descriptor_free(rows.descriptors[i]);
    mirt_free(rows.descriptors);
    mirt_free(rows.items);
}

}  // namespace

int32_t settings_menu_app(void* args) {
    Rows rows = describe_settings_apps();
    const char* preselect = static_cast<const char*>(args);
    // The preselection names an appid; the rows start applications by name.
    for (uint32_t i = 0; preselect && i < rows.count; i++) {
        // A match replaces preselect with that row's name. If no appid matches, the argument
        // reaches the launcher unchanged.
        if (strcmp(TARVO_SETTINGS_APPS[i].appid, preselect) == 0) {
            preselect = TARVO_SETTINGS_APPS[i].name;
        }
    }
    const int32_t result = launcher_run(&kLook, rows.items, rows.count, preselect);
    // The rows are freed only now, because launcher_run has returned and no longer reads their
    // texts.
    free_rows(rows);
    return result;
}
