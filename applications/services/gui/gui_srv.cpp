// The GUI thread: toolkit start-up, the two displays and their layers, the 8 ms tick that runs
// the toolkit's timers (refresh, animations) and the flushes to the display services. All
// rendering happens on this thread.
#include "back_display/back_display.h"
#include "front_display/front_display.h"
#include "gui_cli.h"
#include "gui_i.h"
#include "mirt/core/check.h"
#include "mirt/core/log.h"
#include "mirt/core/memmgr.h"
#include "mirt/core/record.h"
#include "mirt/core/thread.h"
#include "ui/display.h"
#include "ui/timer.h"
#include "ui/ui.h"

namespace {

// The front panel's size in pixels is fixed here, while the back display's size is taken from its
// service.
constexpr int32_t FRONT_WIDTH = 72;
constexpr int32_t FRONT_HEIGHT = 16;
// Width of the right-hand column that the back display's Main root leaves free for the status bar.
constexpr int32_t BACK_STATUS_BAR_WIDTH = 12;

void on_tick(void*) {
    // The event loop calls this every GUI_TICK_MS, on the GUI thread; the toolkit's timers,
    // including the animation timers, run from inside this call.
    ui_timer_handler();
}

// End of a refresh: the whole frame is in the display's own buffer; the display service takes
// (copies or converts) it before returning.
void flush_front(ui_display* display, const ui_area&, uint8_t* buffer) {
    auto* gui_display = static_cast<GuiDisplay*>(ui_display_get_user_data(display));
    // The toolkit must flush from the buffer that display_create installed; any other buffer stops
    // here.
    mirt_check(buffer == gui_display->draw_buffer);
    // Whole-frame flush: the area argument is ignored and the full buffer is handed to the display
    // service.
    front_display_draw(static_cast<FrontDisplaySrv*>(gui_display->driver), buffer);
}

void flush_back(ui_display* display, const ui_area&, uint8_t* buffer) {
    auto* gui_display = static_cast<GuiDisplay*>(ui_display_get_user_data(display));
    mirt_check(buffer == gui_display->draw_buffer);
    back_display_draw(static_cast<BackDisplaySrv*>(gui_display->driver), buffer);
}

void display_create(GuiDisplay* gui_display, int32_t width, int32_t height, ui_cf cf,
                    const char* driver_record, ui_flush_cb flush, ui_theme* theme) {
    gui_display->display = ui_display_create(width, height, cf);
    const uint32_t size = ui_display_buffer_size(gui_display->display);
    // The toolkit sizes the buffer for the display's format; it stays owned by GuiDisplay for the
    // life of the service.
    gui_display->draw_buffer = static_cast<uint8_t*>(mirt_malloc(size));
    gui_display->driver = mirt_record_open(driver_record);
    // The flush callbacks find their driver and buffer through this pointer, which points into the
    // Gui struct, and the Gui is never freed.
    ui_display_set_user_data(gui_display->display, gui_display);
    ui_display_set_flush_cb(gui_display->display, flush);
    ui_display_set_buffer(gui_display->display, gui_display->draw_buffer, size);
    ui_display_set_theme(gui_display->display, theme);
    // Marks the whole display dirty, so the first refresh draws and flushes a complete frame.
    ui_display_invalidate_all(gui_display->display);
}

ui_obj* root_for(Gui* gui, GuiLayerId layer, GuiDisplayId id) {
    ui_display* display = gui->displays[id].display;
    // System, Top and Bottom map onto the toolkit's own layers; any other layer id falls through
    // to the active screen below.
    switch (layer) {
        case GuiLayerIdSystem:
            return ui_display_get_layer_sys(display);
        case GuiLayerIdTop:
            return ui_display_get_layer_top(display);
        case GuiLayerIdBottom:
            return ui_display_get_layer_bottom(display);
        default:
            break;
    }
    ui_obj* screen = ui_display_get_screen_active(display);
    if (id == GuiDisplayIdFront) return screen;
    // The back display's Main root leaves the status bar's column free.
    ui_obj* root = ui_obj_create(screen);
    ui_obj_set_pos(root, 0, 0);
    // E.g. a back display 128 pixels wide gives a root 116 wide at x 0, which leaves x 116..127
    // for the status bar.
    ui_obj_set_size(root, display->width - BACK_STATUS_BAR_WIDTH, display->height);
    // Transparent, borderless and unpadded, so the root draws nothing itself and places its
    // children from its own corner.
    ui_obj_set_style_num(root, UI_PROP_BG_OPA, 0);
    ui_obj_set_style_num(root, UI_PROP_BORDER_WIDTH, 0);
    ui_obj_set_style_pad(root, 0, 0, 0, 0);
    ui_obj_add_flag(root, UI_OBJ_FLAG_ROOT);  // a layer root, never offered input as a widget
    return root;
}

void layers_create(Gui* gui) {
    for (uint32_t layer = 0; layer < GuiLayerIdMax; layer++) {
        for (uint32_t id = 0; id < GuiDisplayIdMax; id++) {
            // Each root is set exactly once; a second call to layers_create would fail this check.
            mirt_check(gui->layers[layer].root_objs[id] == nullptr);
            ui_obj* root = root_for(gui, (GuiLayerId)layer, (GuiDisplayId)id);
            ui_obj_remove_flag(root, UI_OBJ_FLAG_SCROLLABLE);
            gui->layers[layer].root_objs[id] = root;
        }
        // Each layer's callback list starts empty; gui_layer_add_input_callback fills it later.
        gui->layers[layer].input_list = nullptr;
    }
}

// Runs on the helper thread, so command registration happens off the GUI thread and does not hold
// up its event loop.
int32_t register_cli(void* context) {
    gui_cli_register(static_cast<Gui*>(context));
    return 0;
}

void on_helper_state(MirtThread* thread, MirtThreadState state, void*) {
    // The helper thread frees itself once it stops, because no other code keeps its handle.
    if (state == MirtThreadStateStopped) mirt_thread_free(thread);
}

}  // namespace

int32_t gui_srv(void*) {
    auto* gui = mirt_new_zeroed<Gui>();
    gui->power = static_cast<Power*>(mirt_record_open(RECORD_POWER));
    gui->event_loop = mirt_event_loop_alloc();
    // The tick is set before the loop runs; through on_tick it drives all the toolkit's timers.
    mirt_event_loop_tick_set(gui->event_loop, GUI_TICK_MS, on_tick, gui);
    gui_hooks_install();

    // gui_lock relies on the lock that gui_hooks_install has just created, so this order is
    // required; the displays and layers are built while it is held.
    gui_lock(gui);
    display_create(&gui->displays[GuiDisplayIdFront], FRONT_WIDTH, FRONT_HEIGHT, ui_cf::RGB888,
                   FRONT_DISPLAY_RECORD, flush_front, gui_theme_front_alloc());
    // The back display's size is taken from its service, and its format is L8, one byte per pixel.
    display_create(&gui->displays[GuiDisplayIdBack], (int32_t)back_display_get_width(),
                   (int32_t)back_display_get_height(), ui_cf::L8, BACK_DISPLAY_RECORD, flush_back,
                   gui_theme_back_alloc());
    layers_create(gui);
    gui_unlock(gui);

    // Input starts only after the layers exist, so each routed event finds its roots and lists
    // already set up.
    gui_input_start(gui);
    // The record is published after set-up, so a service that opens it gets a Gui whose displays,
    // layers and input are ready.
    mirt_record_create(GUI_RECORD, gui);
    MirtThread* helper = mirt_thread_alloc_ex("GuiCli", 1024, register_cli, gui);
    mirt_thread_set_state_callback(helper, on_helper_state);
    mirt_thread_start(helper);
    MIRT_LOG_I(GUI_TAG, "Gui started");
    // Blocks for the life of the service; if it ever returns, the crash call that follows ends the
    // program.
    mirt_event_loop_run(gui->event_loop);
    mirt_crash("Gui loop ended");
}

void gui_lock(Gui* gui) {
    mirt_check(gui);
    // The gui argument is only checked; every caller shares the single toolkit lock.
    ui_lock();
}

void gui_unlock(Gui* gui) {
    mirt_check(gui);
    ui_unlock();
}

const uint8_t* gui_display_get_frame_buffer(Gui* gui, GuiDisplayId display) {
    mirt_check(gui && display < GuiDisplayIdMax);
    // The buffer of the last flush, which the GUI thread rewrites on later refreshes.
    return gui->displays[display].draw_buffer;
}
