/*
 * Replaces the overlay in the desktop's tests with one that draws nothing. It keeps the same
 * switch mark, so the desktop behaves as with the real overlay. Each show and hide is appended as
 * text to one global list. A mutex guards the list because the desktop thread writes it while the
 * test thread reads and clears it.
 */
#include "recording_overlay.h"

#include <mutex>

#include "applications/services/desktop/desktop_overlay.h"
#include "mirt/core/check.h"

struct DesktopOverlay {
    bool show_requested;
};

namespace {

std::mutex g_mutex;
std::vector<std::string> g_calls;

// Up and Down are named; the one remaining value prints None.
const char* type_name(DesktopOverlayTransitionType type) {
    switch (type) {
        case DesktopOverlayTransitionTypeUp:
            return "Up";
        case DesktopOverlayTransitionTypeDown:
            return "Down";
        default:
            return "None";
    }
}

void record(const char* what, DesktopOverlayTransitionType type) {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_calls.push_back(std::string(what) + " " + type_name(type));
}

}  // namespace

std::vector<std::string> recording_overlay_calls() {
    std::lock_guard<std::mutex> lock(g_mutex);
    // Returns a copy, so callers inspect it without holding the lock.
    return g_calls;
}

void recording_overlay_clear() {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_calls.clear();
}

// The Gui argument is ignored; the tests pass null.
DesktopOverlay* desktop_overlay_alloc(Gui*) {
    return new DesktopOverlay{false};
}

void desktop_overlay_free(DesktopOverlay* overlay) {
    delete overlay;
}

void desktop_overlay_show(DesktopOverlay* overlay, DesktopOverlayTransitionType type) {
    mirt_check(type <= DesktopOverlayTransitionTypeNone);
    record("show", type);
    overlay->show_requested = true;
}

void desktop_overlay_hide(DesktopOverlay* overlay, DesktopOverlayTransitionType type) {
    mirt_check(type <= DesktopOverlayTransitionTypeNone);
    record("hide", type);
    overlay->show_requested = false;
}

bool desktop_overlay_is_switching(const DesktopOverlay* overlay) {
    return overlay->show_requested;
}
