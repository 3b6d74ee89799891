// Displays: layers, dirty areas, partial redraw, refresh period and flush.
#include <unistd.h>

#include <cstdlib>
#include <future>
#include <thread>

#include "test_util.h"

namespace {

// Records what the latest flush callback received: how many flushes there have been, the area of
// the last one and the buffer it came from.
struct FlushLog {
    int count = 0;
    ui_area last{};
    uint8_t* buf = nullptr;
};
// Shared by every DisplayTest. SetUp replaces it with a fresh FlushLog before each test, so counts
// start at zero.
FlushLog g_flush;
// Flush callback installed on the fixture display. It only records its arguments and returns
// nothing to the library.
void on_flush(ui_display*, const ui_area& area, uint8_t* buf) {
    g_flush.count++;
    g_flush.last = area;
    g_flush.buf = buf;
}

// Gives each test a 40 x 20 RGB888 display whose flushes are logged in g_flush.
class DisplayTest : public UiTest {
protected:
    void SetUp() override {
        UiTest::SetUp();
        // The reset comes before the display is created and the callback is set, so nothing left
        // over from an earlier test counts toward this one.
        g_flush = FlushLog{};
        d = make_display(40, 20, ui_cf::RGB888);
        ui_display_set_flush_cb(d, on_flush);
    }
    // Creates a fully opaque w x h child of parent at (x, y), filled with c given as 0xRRGGBB.
    ui_obj* box(ui_obj* parent, int32_t x, int32_t y, int32_t w, int32_t h, uint32_t c) {
        ui_obj* o = ui_obj_create(parent);
        ui_obj_set_pos(o, x, y);
        ui_obj_set_size(o, w, h);
        ui_obj_set_style_color(o, UI_PROP_BG_COLOR, ui_color_hex(c));
        ui_obj_set_style_num(o, UI_PROP_BG_OPA, UI_OPA_COVER);
        return o;
    }
    ui_display* d;
};

// Offer callback that logs every widget it is handed and accepts only widgets whose user data is
// non-null. ctx must point to a std::vector<ui_obj*>.
bool record_offer(ui_obj* widget, void* ctx) {
    auto* offered = static_cast<std::vector<ui_obj*>*>(ctx);
    offered->push_back(widget);
    return ui_obj_get_user_data(widget) != nullptr;  // marked widgets take the offer
}

TEST_F(DisplayTest, RootObjectsAreNeverOfferedAsWidgets) {
    ui_obj* roots[] = {ui_display_get_layer_sys(d), ui_display_get_layer_top(d),
                       ui_display_get_screen_active(d), ui_display_get_layer_bottom(d)};
    for (ui_obj* root : roots) EXPECT_FALSE(ui_obj_is_widget(root));
    // A layer root of the host's own (a child of the screen) sits between two widgets.
    ui_obj* screen = ui_display_get_screen_active(d);
    ui_obj* first = ui_obj_create(screen);
    ui_obj* own_root = ui_obj_create(screen);
    ui_obj_add_flag(own_root, UI_OBJ_FLAG_ROOT);
    ui_obj* inside = ui_obj_create(own_root);
    ui_obj* last = ui_obj_create(screen);
    EXPECT_TRUE(ui_obj_is_widget(first));
    EXPECT_FALSE(ui_obj_is_widget(own_root));
    std::vector<ui_obj*> offered;
    // No child carries user data, so none accepts and the call returns false. own_root and its
    // child inside are both absent from the list, so the walk neither offers a ROOT-flagged object
    // nor descends into it.
    EXPECT_FALSE(ui_obj_offer_to_widget_children(screen, record_offer, &offered));
    EXPECT_EQ(offered, (std::vector<ui_obj*>{first, last}));
    // Taken by the first: the last is still offered it.
    ui_obj_set_user_data(first, first);
    offered.clear();
    EXPECT_TRUE(ui_obj_offer_to_widget_children(screen, record_offer, &offered));
    EXPECT_EQ(offered, (std::vector<ui_obj*>{first, last}));
    offered.clear();
    // A walk started at own_root does reach inside, so the ROOT flag hides a subtree only from
    // walks that begin above it.
    EXPECT_FALSE(ui_obj_offer_to_widget_children(own_root, record_offer, &offered));
    EXPECT_EQ(offered, (std::vector<ui_obj*>{inside}));
}

// Each box is narrower than the one on the layer beneath it, so each of the columns x 5, 15, 25
// and 35 shows a single layer: sys over top over screen over bottom.
TEST_F(DisplayTest, LayersStackSystemTopScreenBottom) {
    box(ui_display_get_layer_bottom(d), 0, 0, 40, 20, 0x000011);
    box(ui_display_get_screen_active(d), 0, 0, 30, 20, 0x002200);
    box(ui_display_get_layer_top(d), 0, 0, 20, 20, 0x330000);
    box(ui_display_get_layer_sys(d), 0, 0, 10, 20, 0x444444);
    ui_display_refresh(d);
    EXPECT_EQ(px(d, 5, 5), 0x444444u);
    EXPECT_EQ(px(d, 15, 5), 0x330000u);
    EXPECT_EQ(px(d, 25, 5), 0x002200u);
    EXPECT_EQ(px(d, 35, 5), 0x000011u);
}

TEST_F(DisplayTest, FlushGetsTheWholeBufferAndOnlyDirtyAreasAreRedrawn) {
    ui_obj* a = box(ui_display_get_screen_active(d), 2, 2, 5, 5, 0xFFFFFF);
    ui_display_refresh(d);
    EXPECT_EQ(g_flush.count, 1);
    EXPECT_EQ(g_flush.buf, d->buf);
    // The first refresh flushes the whole display, (0,0)-(39,19), from the display's own buffer,
    // so area corners are inclusive.
    EXPECT_EQ(g_flush.last, (ui_area{0, 0, 39, 19}));
    // scribble outside the object: a partial redraw must leave it alone
    d->buf[(15 * 40 + 30) * 3] = 0x7F;
    ui_obj_set_style_color(a, UI_PROP_BG_COLOR, ui_color_hex(0xFF0000));
    EXPECT_TRUE(ui_display_refresh(d));
    // Only the 5 x 5 box from (2,2) to (6,6) inclusive is redrawn and flushed, so the scribbled
    // byte at (30,15) survives.
    EXPECT_EQ(g_flush.last, (ui_area{2, 2, 6, 6}));
    EXPECT_EQ(px(d, 3, 3), 0xFF0000u);
    EXPECT_EQ(d->buf[(15 * 40 + 30) * 3], 0x7F);
    EXPECT_FALSE(ui_display_refresh(d));  // nothing dirty: no flush
    EXPECT_EQ(g_flush.count, 2);
}

// A move invalidates both places: the old square at 0..3 goes back to black and the new one at
// 30..33, 10..13 turns white.
TEST_F(DisplayTest, MovingAnObjectRedrawsOldAndNewPlaces) {
    ui_obj* a = box(ui_display_get_screen_active(d), 0, 0, 4, 4, 0xFFFFFF);
    ui_display_refresh(d);
    ui_obj_set_pos(a, 30, 10);
    ui_display_refresh(d);
    EXPECT_EQ(px(d, 1, 1), 0u);
    EXPECT_EQ(px(d, 31, 11), 0xFFFFFFu);
}

// The first refresh leaves the display clean and the new box makes it dirty. The timer flushes
// once UI_REFRESH_PERIOD_MS have passed, not a millisecond sooner, and stays idle while nothing
// changes.
TEST_F(DisplayTest, RefreshTimerRunsEveryPeriodWhenDirty) {
    ui_display_refresh(d);
    ui_obj* a = box(ui_display_get_screen_active(d), 0, 0, 4, 4, 0xFFFFFF);
    (void)a;
    run_for(UI_REFRESH_PERIOD_MS - 1);
    EXPECT_EQ(g_flush.count, 1);
    run_for(1);
    EXPECT_EQ(g_flush.count, 2);
    run_for(100);
    EXPECT_EQ(g_flush.count, 2);  // clean: no more flushes
}

TEST_F(DisplayTest, InvalidAreasMergeWhenTheListIsFull) {
    ui_display_refresh(d);
    // Twenty one-pixel areas sit at x 0, 2, ..., 38. The test expects merging to keep inv_count
    // within UI_INV_AREAS_MAX, and the last flushed area spans from the first area to the last,
    // (0,0)-(38,0).
    for (int i = 0; i < 20; i++) ui_display_invalidate(d, ui_area{i * 2, 0, i * 2, 0});
    EXPECT_LE(d->inv_count, UI_INV_AREAS_MAX);
    ui_display_refresh(d);
    EXPECT_EQ(g_flush.last, (ui_area{0, 0, 38, 0}));
}

// The child at (5,5) would reach x 24 but is clipped to its parent's 0..9, so (9,9) is white and
// (11,11) stays black. The hidden box at 20..24 draws nothing until its flag is removed.
TEST_F(DisplayTest, HiddenObjectsAreNotDrawnAndChildrenAreClippedToParents) {
    ui_obj* p = box(ui_display_get_screen_active(d), 0, 0, 10, 10, 0x000080);
    box(p, 5, 5, 20, 20, 0xFFFFFF);
    ui_obj* h = box(ui_display_get_screen_active(d), 20, 0, 5, 5, 0xFF0000);
    ui_obj_add_flag(h, UI_OBJ_FLAG_HIDDEN);
    ui_display_refresh(d);
    EXPECT_EQ(px(d, 9, 9), 0xFFFFFFu);
    EXPECT_EQ(px(d, 11, 11), 0u);
    EXPECT_EQ(px(d, 21, 1), 0u);
    ui_obj_remove_flag(h, UI_OBJ_FLAG_HIDDEN);
    ui_display_refresh(d);
    EXPECT_EQ(px(d, 21, 1), 0xFF0000u);
}

TEST_F(DisplayTest, ScreenLoadShowsTheNewScreen) {
    // A screen made with ui_screen_create is not drawn until it is loaded. Once it is loaded, the
    // former screen can be deleted.
    ui_obj* s2 = ui_screen_create(d);
    box(s2, 0, 0, 40, 20, 0x00FF00);
    ui_display_refresh(d);
    EXPECT_EQ(px(d, 0, 0), 0u);
    ui_obj* old = ui_display_get_screen_active(d);
    ui_screen_load(s2);
    ui_display_refresh(d);
    EXPECT_EQ(px(d, 0, 0), 0x00FF00u);
    ui_obj_delete(old);
}

}  // namespace

namespace {

// Counters for the hook callbacks below. The test that installs the hooks zeroes them first.
int g_locks, g_unlocks, g_allocs;
void count_lock() {
    g_locks++;
}
void count_unlock() {
    g_unlocks++;
}
// Counting allocation hook. calloc zeroes each block.
void* count_malloc(size_t n) {
    g_allocs++;
    return calloc(1, n);
}

TEST(Hooks, TimerHandlerHoldsTheGlobalLockAndMemoryGoesThroughTheHook) {
    ui_hooks hooks = ui_hooks_default();
    hooks.lock = count_lock;
    hooks.unlock = count_unlock;
    hooks.malloc = count_malloc;
    g_locks = g_unlocks = g_allocs = 0;
    ui_init(&hooks);
    ui_display* d = ui_display_create(8, 8, ui_cf::L8);
    // The count is taken after the display exists, so only the label's allocations are checked to
    // pass through count_malloc.
    int allocs = g_allocs;
    ui_label_create(ui_display_get_screen_active(d));
    EXPECT_GT(g_allocs, allocs);
    ui_timer_handler();
    ui_lock();
    ui_unlock();
    // Exactly two pairs: one from ui_timer_handler and one from the explicit ui_lock. So ui_init,
    // display creation and label creation took no lock through the hook.
    EXPECT_EQ(g_locks, 2);
    EXPECT_EQ(g_unlocks, 2);
    ui_deinit();
}

TEST(Hooks, TimedLockWaitsOnlyWhileAnotherThreadHoldsIt) {
    ui_init(nullptr);
    // The owner may take it again at once (the lock is recursive).
    ui_lock();
    // The owner succeeds even with a zero timeout. Each lock needs its own unlock, so both unlocks
    // are required before another thread can take it.
    EXPECT_TRUE(ui_lock_timeout(0));
    ui_unlock();
    ui_unlock();
    // held tells the main thread that the other thread owns the lock, and release lets that thread
    // let go. This order ensures the 20 ms attempt runs while the lock is held elsewhere.
    std::promise<void> held, release;
    std::thread holder([&] {
        ui_lock();
        held.set_value();
        release.get_future().wait();
        ui_unlock();
    });
    held.get_future().wait();
    // The attempt fails after waiting and does not take the lock, so no unlock follows it.
    EXPECT_FALSE(ui_lock_timeout(20));
    release.set_value();
    holder.join();
    // Once the holder has joined, the lock is free. 1000 ms is only a generous upper bound.
    ASSERT_TRUE(ui_lock_timeout(1000));
    ui_unlock();
    ui_deinit();
}

// When lock and unlock are supplied without lock_timeout, lock_timeout stays null and the host
// lock is not paired with a default timed lock. With no hooks at all, the default provides one.
TEST(Hooks, HostLockWithoutItsOwnTimedLockHasNone) {
    ui_hooks hooks = ui_hooks_default();
    hooks.lock = count_lock;
    hooks.unlock = count_unlock;
    ui_init(&hooks);
    EXPECT_EQ(ui_get_hooks().lock_timeout, nullptr);
    ui_deinit();
    ui_init(nullptr);
    EXPECT_NE(ui_get_hooks().lock_timeout, nullptr);
    ui_deinit();
}

// What the refreshed listener saw. flushes_seen copies g_flush.count at call time, which shows
// whether the call came after the flush.
struct RefreshedLog {
    int count = 0;
    ui_display* disp = nullptr;
    int flushes_seen = 0;
};
RefreshedLog g_refreshed;
void on_refreshed(ui_display* disp, void* user_data) {
    // user_data is the RefreshedLog pointer passed at registration.
    auto* log = static_cast<RefreshedLog*>(user_data);
    log->count++;
    log->disp = disp;
    log->flushes_seen = g_flush.count;
}

TEST_F(DisplayTest, RefreshedListenerRunsAfterEachFlushOnlyForItsDisplay) {
    g_refreshed = RefreshedLog{};
    ui_display* other = make_display(10, 10, ui_cf::L8);
    ui_display_set_refreshed_cb(d, on_refreshed, &g_refreshed);
    ui_display_invalidate_all(d);
    ASSERT_TRUE(ui_display_refresh(d));
    EXPECT_EQ(g_refreshed.count, 1);
    EXPECT_EQ(g_refreshed.disp, d);
    EXPECT_EQ(g_refreshed.flushes_seen, g_flush.count);  // after the flush
    EXPECT_FALSE(ui_display_refresh(d));                 // nothing dirty: no refresh, no call
    // Refreshing a different display leaves d's listener uncalled.
    ui_display_invalidate_all(other);
    ui_display_refresh(other);
    EXPECT_EQ(g_refreshed.count, 1);
    // Registering a null callback removes the listener, so the next refresh of d no longer counts.
    ui_display_set_refreshed_cb(d, nullptr, nullptr);
    ui_display_invalidate_all(d);
    ui_display_refresh(d);
    EXPECT_EQ(g_refreshed.count, 1);
}

TEST(Hooks, FilesCanBeWrittenThroughTheHooksOrRefusedWithout) {
    // mkstemp replaces the trailing XXXXXX in place with a unique name and opens the file it
    // creates.
    char path[] = "/tmp/ui_fs_write_XXXXXX";
    const int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, "abcdef", 6), 6);
    close(fd);
    ui_init(nullptr);
    void* f = ui_fs_open(path, true);
    ASSERT_NE(f, nullptr);
    // Writing "XY" to a file opened for writing overwrites the first two bytes without truncating,
    // so "abcdef" becomes "XYcdef" and a later read still returns 6 bytes.
    EXPECT_EQ(ui_fs_write(f, "XY", 2), 2);
    ui_fs_close(f);
    f = ui_fs_open(path, false);
    ASSERT_NE(f, nullptr);
    // back holds 8 zeroed bytes, so after a 6-byte read a terminator remains for EXPECT_STREQ.
    char back[8] = {};
    EXPECT_EQ(ui_fs_read(f, back, sizeof back), 6);
    EXPECT_STREQ(back, "XYcdef");
    ui_fs_close(f);
    EXPECT_EQ(ui_fs_open("/nonexistent/dir/file", true), nullptr);
    ui_deinit();
    ui_hooks read_only = ui_hooks_default();
    // With fs_write null, opening for writing fails even on the existing file.
    read_only.fs_write = nullptr;
    ui_init(&read_only);
    EXPECT_EQ(ui_fs_open(path, true), nullptr);
    ui_deinit();
    unlink(path);
}

}  // namespace
