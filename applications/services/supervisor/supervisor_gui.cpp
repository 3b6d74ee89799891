// The warning labels on the System layer of both displays, and the keys while a warning shows.
// Label changes hold the GUI lock; the key callback runs in the GUI thread under the same lock.
#include "applications/services/supervisor/supervisor_i.h"
#include "mirt/core/check.h"
#include "mirt/core/log.h"
#include "mirt/core/record.h"
#include "ui/label.h"

namespace {

constexpr int32_t kFrontWidth = 72;
constexpr int32_t kFrontHeight = 16;
constexpr int32_t kBackWidth = 160;
constexpr int32_t kBackHeight = 80;
constexpr int32_t kBackLineSpace = 4;
// Black at 229/255 opacity, as ARGB.
constexpr uint32_t kOverlayArgb = 0xE5000000u;
constexpr uint32_t kRaiseTickMs = 100;

// A label whose padding of half the display on each side covers the whole display with its
// background and keeps the text in the middle.
ui_obj* create_label(Widget* root, int32_t width, int32_t height) {
    ui_obj* label = ui_label_create(root);
    ui_obj_set_style_pad(label, width / 2, width / 2, height / 2, height / 2);
    ui_obj_align(label, ui_align::Center, 0, 0);
    ui_obj_set_style_num(label, UI_PROP_TEXT_ALIGN, (int32_t)ui_text_align::Center);
    ui_obj_set_style_color(label, UI_PROP_BG_COLOR, ui_color_hex(kOverlayArgb & 0xFFFFFF));
    ui_obj_set_style_num(label, UI_PROP_BG_OPA, (int32_t)(kOverlayArgb >> 24));
    ui_obj_set_style_color(label, UI_PROP_TEXT_COLOR, UI_COLOR_WHITE);
    return label;
}

// Keeps a label above everything else on its layer, including widgets created after it.
void raise_label(ui_obj* label) {
    ui_obj* root = ui_obj_get_parent(label);
    const int32_t last = (int32_t)ui_obj_get_child_count(root) - 1;
    if (ui_obj_get_index(label) != last) ui_obj_move_to_index(label, last);
}

void free_labels(SupervisorGui* gui) {
    if (gui->front_label) ui_obj_delete(gui->front_label);
    if (gui->back_label) ui_obj_delete(gui->back_label);
    gui->front_label = nullptr;
    gui->back_label = nullptr;
}

// Under the GUI lock: shows the lowest active warning, or nothing.
void refresh(SupervisorGui* gui) {
    const SupervisorWarningType shown = supervisor_warning_shown(gui->current_warnings);
    if (shown == SupervisorWarningTypeCount) {
        free_labels(gui);
        gui->input_locked = false;
        gui->ok_callback = SupervisorOkActionNone;
        return;
    }
    const SupervisorWarning* warning = supervisor_warning_get(shown);
    gui->input_locked = warning->locks_input;
    gui->ok_callback = warning->ok_action;
    GuiLayer* layer = gui_get_layer(gui->gui, GuiLayerIdSystem);
    if (!gui->back_label) {
        gui->back_label = create_label(gui_layer_get_root_widget(layer, GuiDisplayIdBack),
                                       kBackWidth, kBackHeight);
        ui_obj_set_style_num(gui->back_label, UI_PROP_TEXT_LINE_SPACE, kBackLineSpace);
    }
    if (!gui->front_label) {
        gui->front_label = create_label(gui_layer_get_root_widget(layer, GuiDisplayIdFront),
                                        kFrontWidth, kFrontHeight);
    }
    ui_label_set_text(gui->back_label, warning->back_text);
    ui_label_set_text(gui->front_label, warning->front_text);
    raise_label(gui->back_label);
    raise_label(gui->front_label);
}

// Other services add widgets to the System layer when they start, possibly after a warning went
// up: while a warning shows, the labels are put back on top every tick.
void on_tick(void* context) {
    Supervisor* supervisor = static_cast<Supervisor*>(context);
    SupervisorGui* gui = &supervisor->gui;
    gui_lock(gui->gui);
    if (gui->back_label) raise_label(gui->back_label);
    if (gui->front_label) raise_label(gui->front_label);
    gui_unlock(gui->gui);
}

void update(Supervisor* supervisor) {
    refresh(&supervisor->gui);
    const bool shown = supervisor->gui.back_label != nullptr;
    mirt_event_loop_tick_set(supervisor->event_loop, shown ? kRaiseTickMs : 0,
                             shown ? on_tick : nullptr, supervisor);
}

bool on_input(const InputEvent* event, void* context) {
    Supervisor* supervisor = static_cast<Supervisor*>(context);
    const SupervisorGui* gui = &supervisor->gui;
    if (gui->ok_callback != SupervisorOkActionNone) {
        if (event->key != InputKeyOk || event->type != InputTypePress) return gui->input_locked;
        SupervisorEvent message = {SupervisorEventTypeOKPressed, nullptr};
        if (mirt_message_queue_put(supervisor->message_queue, &message, 0) != MirtStatusOk) {
            MIRT_LOG_W(SUPERVISOR_TAG, "Event queue full, OK dropped");
        }
        return true;
    }
    return gui->input_locked;
}

}  // namespace

void supervisor_gui_init(Supervisor* supervisor) {
    supervisor->gui.gui = static_cast<Gui*>(mirt_record_open(GUI_RECORD));
    gui_layer_add_input_callback(gui_get_layer(supervisor->gui.gui, GuiLayerIdSystem), on_input,
                                 supervisor);
}

void supervisor_warning_add(Supervisor* supervisor, SupervisorWarningType type) {
    mirt_check(type < SupervisorWarningTypeCount);
    gui_lock(supervisor->gui.gui);
    supervisor->gui.current_warnings |= 1u << type;
    update(supervisor);
    gui_unlock(supervisor->gui.gui);
}

void supervisor_warning_remove(Supervisor* supervisor, SupervisorWarningType type) {
    mirt_check(type < SupervisorWarningTypeCount);
    gui_lock(supervisor->gui.gui);
    supervisor->gui.current_warnings &= ~(1u << type);
    update(supervisor);
    gui_unlock(supervisor->gui.gui);
}

SupervisorWarningType supervisor_warning_current(const Supervisor* supervisor) {
    // Written only on this thread: reading it here needs no lock.
    return supervisor_warning_shown(supervisor->gui.current_warnings);
}

void supervisor_gui_set_texts(Supervisor* supervisor, const char* front, const char* back) {
    gui_lock(supervisor->gui.gui);
    if (supervisor->gui.front_label && front) ui_label_set_text(supervisor->gui.front_label, front);
    if (supervisor->gui.back_label && back) ui_label_set_text(supervisor->gui.back_label, back);
    gui_unlock(supervisor->gui.gui);
}
