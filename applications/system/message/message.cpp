/*
 * Shows the argument string, or a default text, in a 72-wide label that scrolls in a circle,
 * centred on the front display, until its event loop stops. A short Back stops the loop from the
 * GUI thread through on_input, with the loop as context; the exit signal is left to the loop
 * itself.
 */
#include "message.h"

#include "applications/services/gui/gui.h"
#include "applications/services/gui/modules/label.h"
#include "mirt/core/event_loop.h"
#include "mirt/core/record.h"

namespace {

// GUI thread: a short Back ends the application; everything else falls through.
bool on_input(const InputEvent* event, void* context) {
    if (event->key != InputKeyBack || event->type != InputTypeShort) return false;
    mirt_event_loop_stop(static_cast<MirtEventLoop*>(context));
    return true;
}

}  // namespace

int32_t message_app(void* args) {
    auto* gui = static_cast<Gui*>(mirt_record_open(GUI_RECORD));
    // The loop's own signal handling ends it on the exit signal.
    MirtEventLoop* loop = mirt_event_loop_alloc();
    GuiLayer* main = gui_get_layer(gui, GuiLayerIdMain);
    gui_lock(gui);
    Label* label = label_alloc(gui_layer_get_root_widget(main, GuiDisplayIdFront));
    label_set_text(label, args ? static_cast<const char*>(args) : "Hello There");
    label_set_long_content_mode(label, LabelLongContentModeScrollCircular, 0);
    label_set_text_align(label, 2);
    widget_set_width(label_get_base(label), 72);
    widget_set_align(label_get_base(label), AlignCenter);
    gui_layer_add_input_callback(main, on_input, loop);
    gui_unlock(gui);

    mirt_event_loop_run(loop);

    gui_lock(gui);
    // Removed before the loop is freed, because the loop is the callback's context.
    gui_layer_remove_input_callback(main, on_input);
    label_free(label);
    gui_unlock(gui);
    mirt_event_loop_free(loop);
    mirt_record_close(GUI_RECORD);
    return 0;
}
