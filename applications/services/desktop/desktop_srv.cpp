/*
 * Opens the loader, GUI and input records, builds the overlay and the desktop on this thread,
 * publishes the desktop as RECORD_DESKTOP and runs its loop. It returns 0 only after that loop
 * stops.
 */
#include "applications/services/desktop/desktop_i.h"
#include "applications/services/gui/gui.h"
#include "mirt/core/record.h"

int32_t desktop_srv(void*) {
    auto* loader = static_cast<Loader*>(mirt_record_open(RECORD_LOADER));
    auto* gui = static_cast<Gui*>(mirt_record_open(GUI_RECORD));
    auto* input = static_cast<Input*>(mirt_record_open(INPUT_RECORD));
    DesktopOverlay* overlay = desktop_overlay_alloc(gui);
    Desktop* desktop = desktop_alloc(loader, overlay, input_get_switch_pos(input));
    mirt_record_create(RECORD_DESKTOP, desktop);
    desktop_run(desktop);
    return 0;
}
