// The desktop's core on its own thread, with a real loader on another, test applications named
// like the system's, a switch state driven by the test and a recording overlay: the boot into
// the power-on application, switch moves, start requests, the exit handshake, an application
// that declines the exit signal, failed starts and a full start queue.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "applications/services/desktop/desktop_i.h"
#include "mirt/core/event_flag.h"
#include "mirt/core/record.h"
#include "mirt/core/thread.h"
#include "recording_overlay.h"

namespace {

// Both flags are bit 1, but on different objects: a thread's own flags and the shared event flag.
constexpr uint32_t kExitFlag = 1;
constexpr uint32_t kUnblockFlag = 1;
// Each wait is bounded, so a hang fails the test instead of blocking it.
constexpr auto kDeadline = std::chrono::seconds(10);

struct Observed {
    std::mutex mutex;
    std::vector<std::string> started;  // "<appid>(<args>)" in start order
    std::vector<std::string> signal1;  // appids that got custom signal 1
};
Observed& observed() {
    // Allocated once and never destroyed, so it outlives the application threads at process exit.
    static auto* o = new Observed;
    return *o;
}

// Holds the blocker application's signal-1 handler, and with it the desktop thread.
MirtEventFlag* unblock_flag() {
    // Shared by the blocker and deaf applications. SetUp clears it, and TearDown and the tests set
    // it to let them go.
    static MirtEventFlag* flag = mirt_event_flag_alloc();
    return flag;
}

struct AppContext {
    MirtThreadId id;
    const char* appid;
    bool blocks_on_signal1;
};

// The exit signal wakes run_until_exit and is accepted. Signal 1 is recorded and, for the blocker,
// waits inside the handler, which holds whichever thread sent it. Any other signal is declined by
// returning false.
bool on_signal(uint32_t signal, void*, void* context) {
    auto* app = static_cast<AppContext*>(context);
    if (signal == MirtThreadSignalExit) {
        mirt_thread_flags_set(app->id, kExitFlag);
        return true;
    }
    if (signal == 1) {
        {
            std::lock_guard<std::mutex> lock(observed().mutex);
            observed().signal1.push_back(app->appid);
        }
        if (app->blocks_on_signal1) {
            mirt_event_flag_wait(unblock_flag(), kUnblockFlag, MirtFlagWaitAny, MirtWaitForever);
        }
        return true;
    }
    return false;
}

void record_start(const char* appid, void* args) {
    std::lock_guard<std::mutex> lock(observed().mutex);
    observed().started.push_back(std::string(appid) + "(" +
                                 (args ? static_cast<const char*>(args) : "") + ")");
}

// The handler is installed before the start is recorded, so once settled_on sees the start, the
// application accepts signals. It is removed before returning because `context` lives on this
// stack.
int32_t run_until_exit(const char* appid, void* args, bool blocks_on_signal1) {
    MirtThread* self = mirt_thread_get_current();
    AppContext context{mirt_thread_get_id(self), appid, blocks_on_signal1};
    mirt_thread_set_signal_callback(self, on_signal, &context);
    record_start(appid, args);
    mirt_thread_flags_wait(kExitFlag, MirtFlagWaitAny, MirtWaitForever);
    mirt_thread_set_signal_callback(self, nullptr, nullptr);
    return 0;
}

// One instantiation per appid array; the arrays below are namespace-scope constexpr so they can
// serve as template arguments.
template <const char* Appid>
int32_t waiter_app(void* args) {
    return run_until_exit(Appid, args, false);
}

int32_t blocker_app(void* args) {
    return run_until_exit("blocker", args, true);
}

// Installs no signal handler: the exit signal is declined. Ends when the test says so.
int32_t deaf_app(void* args) {
    record_start("deaf", args);
    mirt_event_flag_wait(unblock_flag(), kUnblockFlag, MirtFlagWaitAny, MirtWaitForever);
    return 0;
}

// Ends at once.
int32_t quick_app(void* args) {
    // Ends at once, so each start runs the exit handshake right away.
    record_start("quick", args);
    return 0;
}

constexpr char kPowerOn[] = "power_on";
constexpr char kVesk[] = "vesk";
constexpr char kCustom[] = "custom";
constexpr char kSoftOff[] = "soft_off";
constexpr char kApps[] = "apps_menu";
constexpr char kSettings[] = "settings_menu";
constexpr char kMessage[] = "message";

// The display names are what running() returns; "Power On" matches the desktop's kPowerOnAppName.
// settled_on maps a display name back to its appid through this table.
const TarvoInternalApplication kApps_[] = {
    {waiter_app<kPowerOn>, "Power On", kPowerOn, 4096, TarvoInternalApplicationFlagDefault},
    {waiter_app<kVesk>, "Vesk", kVesk, 4096, TarvoInternalApplicationFlagDefault},
    {waiter_app<kCustom>, "Custom", kCustom, 4096, TarvoInternalApplicationFlagDefault},
    {waiter_app<kSoftOff>, "Software Power Off", kSoftOff, 4096,
     TarvoInternalApplicationFlagDefault},
    {waiter_app<kApps>, "AppsMenu", kApps, 4096, TarvoInternalApplicationFlagDefault},
    {waiter_app<kSettings>, "Settings menu", kSettings, 4096, TarvoInternalApplicationFlagDefault},
    {waiter_app<kMessage>, "Message", kMessage, 4096, TarvoInternalApplicationFlagDefault},
    {deaf_app, "Deaf", "deaf", 4096, TarvoInternalApplicationFlagDefault},
    {quick_app, "Quick", "quick", 4096, TarvoInternalApplicationFlagDefault},
    {blocker_app, "Blocker", "blocker", 4096, TarvoInternalApplicationFlagDefault},
};
const LoaderAppTable kTables[] = {{kApps_, sizeof(kApps_) / sizeof(kApps_[0])}};

// The promise hands the loader back before its loop starts; loader_free runs after loader_run_stop
// ends the loop.
int32_t loader_thread(void* context) {
    auto* ready = static_cast<std::promise<Loader*>*>(context);
    Loader* loader = loader_alloc(kTables, 1);
    ready->set_value(loader);
    loader_run(loader);
    loader_free(loader);
    return 0;
}

struct DesktopThreadArgs {
    Loader* loader;
    MirtState* switch_state;
    std::promise<Desktop*> ready;
};

// Allocation, running and freeing all happen on this one thread, as desktop_alloc requires.
int32_t desktop_thread(void* context) {
    auto* args = static_cast<DesktopThreadArgs*>(context);
    DesktopOverlay* overlay = desktop_overlay_alloc(nullptr);
    Desktop* desktop = desktop_alloc(args->loader, overlay, args->switch_state);
    args->ready.set_value(desktop);
    desktop_run(desktop);
    desktop_free(desktop);
    desktop_overlay_free(overlay);
    return 0;
}

void start_runtime() {
    static std::once_flag once;
    // Runtime initialisation happens once per process; the scrub thread stays detached for the
    // remaining tests.
    std::call_once(once, [] {
        mirt_thread_init();
        mirt_record_init();
        std::thread(mirt_thread_scrub).detach();
    });
}

template <typename Predicate>
bool eventually(Predicate predicate) {
    const auto end = std::chrono::steady_clock::now() + kDeadline;
    while (!predicate()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

class DesktopTest : public ::testing::Test {
protected:
    void SetUp() override {
        start_runtime();
        {
            std::lock_guard<std::mutex> lock(observed().mutex);
            observed().started.clear();
            observed().signal1.clear();
        }
        recording_overlay_clear();
        mirt_event_flag_clear(unblock_flag(), kUnblockFlag);
        std::promise<Loader*> loader_ready;
        loader_thread_ = mirt_thread_alloc_ex("LoaderSrv", 8192, loader_thread, &loader_ready);
        mirt_thread_start(loader_thread_);
        loader_ = loader_ready.get_future().get();

        switch_state_ = mirt_state_alloc(sizeof(InputSwitchPosition));
        // Set before the desktop starts, so it boots with the switch unknown and stays on
        // power-on.
        set_switch(InputSwitchPositionMAX);
        desktop_args_.loader = loader_;
        desktop_args_.switch_state = switch_state_;
        desktop_thread_ = mirt_thread_alloc_ex("DesktopSrv", 16384, desktop_thread, &desktop_args_);
        mirt_thread_start(desktop_thread_);
        desktop_ = desktop_args_.ready.get_future().get();
        // The power-on application takes signals once it has recorded its start.
        ASSERT_TRUE(eventually([] { return !started().empty(); }));
    }

    void TearDown() override {
        // The desktop stops first, so it does not react to the application ending below.
        desktop_run_stop(desktop_);
        mirt_thread_join(desktop_thread_);
        mirt_thread_free(desktop_thread_);
        // Whatever runs ends before the loader does.
        mirt_event_flag_set(unblock_flag(), kUnblockFlag);
        // loader_stop sends the exit signal. A deaf application declines it, but the unblock flag
        // set above ends it anyway.
        if (loader_is_locked(loader_)) loader_stop(loader_);
        EXPECT_TRUE(eventually([this] { return !loader_is_locked(loader_); }));
        loader_run_stop(loader_);
        mirt_thread_join(loader_thread_);
        mirt_thread_free(loader_thread_);
        mirt_state_free(switch_state_);
    }

    void set_switch(InputSwitchPosition position) { mirt_state_set(switch_state_, &position); }

    // The display name; empty when nothing runs.
    std::string running() {
        MirtString* name = mirt_string_alloc();
        std::string result =
            loader_get_application_name(loader_, name) ? mirt_string_get_cstr(name) : "";
        mirt_string_free(name);
        return result;
    }

    static std::vector<std::string> started() {
        std::lock_guard<std::mutex> lock(observed().mutex);
        return observed().started;
    }

    static std::vector<std::string> signal1() {
        std::lock_guard<std::mutex> lock(observed().mutex);
        return observed().signal1;
    }

    // The named application runs, has installed its signal handler (it records its start just
    // after), and the last overlay call ended the switch.
    bool settled_on(const std::string& name) {
        std::string appid;
        for (const auto& app : kApps_) {
            if (name == app.name) appid = app.appid;
        }
        return eventually([&] {
            const auto calls = recording_overlay_calls();
            const auto all = started();
            // rfind with position 0 is a prefix test. No overlay calls at all is accepted for the
            // boot case.
            return running() == name && !all.empty() && all.back().rfind(appid + "(", 0) == 0 &&
                   (calls.empty() || calls.back().rfind("hide", 0) == 0);
        });
    }

    Loader* loader_ = nullptr;
    MirtThread* loader_thread_ = nullptr;
    MirtState* switch_state_ = nullptr;
    DesktopThreadArgs desktop_args_;
    MirtThread* desktop_thread_ = nullptr;
    Desktop* desktop_ = nullptr;
};

TEST_F(DesktopTest, BootsIntoPowerOnAndStaysUntilTheSwitchIsKnown) {
    ASSERT_TRUE(settled_on("Power On"));
    EXPECT_EQ(started(), std::vector<std::string>{"power_on()"});
    // No overlay at boot: nothing was switched from.
    EXPECT_TRUE(recording_overlay_calls().empty());
    // Stopped before the switch is known, nothing follows it and nothing is faded.
    ASSERT_EQ(loader_stop(loader_), LoaderStatusOk);
    // Waits until the end has gone through the exit handshake before moving the switch.
    ASSERT_TRUE(eventually([this] { return !loader_is_locked(loader_); }));
    // The switch's first real position then starts its application with one transition.
    set_switch(InputSwitchPositionApps);
    ASSERT_TRUE(settled_on("AppsMenu"));
    EXPECT_EQ(started(), (std::vector<std::string>{"power_on()", "apps_menu()"}));
    // From InputSwitchPositionMAX every real position counts as Up.
    EXPECT_EQ(recording_overlay_calls(), (std::vector<std::string>{"show Up", "hide Up"}));
}

TEST_F(DesktopTest, EachSwitchPositionStartsItsApplicationWithTheTransition) {
    ASSERT_TRUE(settled_on("Power On"));
    set_switch(InputSwitchPositionVesk);
    // The power-on application is not faded over; it is asked to leave, then Vesk wipes in.
    ASSERT_TRUE(settled_on("Vesk"));
    // switch_may_start is false while Power On is in front, so the move shows nothing. The queued
    // vesk request stops power-on directly. On its end nothing runs, so the fade shows Up and vesk
    // then starts with the wipe.
    EXPECT_EQ(recording_overlay_calls(), (std::vector<std::string>{"show Up", "hide Up"}));

    struct Case {
        InputSwitchPosition position;
        const char* name;
        const char* from;
        std::vector<std::string> overlay;
    };
    // Each case leaves the application the previous one started; Off hides with None.
    const Case cases[] = {
        {InputSwitchPositionStatus, "Custom", "vesk", {"show Down", "hide Down"}},
        {InputSwitchPositionOff, "Software Power Off", "custom", {"show Down", "hide None"}},
        {InputSwitchPositionSettings, "Settings menu", "soft_off", {"show Down", "hide Down"}},
        {InputSwitchPositionApps, "AppsMenu", "settings_menu", {"show Up", "hide Up"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        recording_overlay_clear();
        const size_t signals_before = signal1().size();
        set_switch(c.position);
        ASSERT_TRUE(settled_on(c.name));
        EXPECT_EQ(recording_overlay_calls(), c.overlay);
        // The application that was left heard custom signal 1 first.
        const auto signals = signal1();
        ASSERT_GT(signals.size(), signals_before);
        EXPECT_EQ(signals.back(), c.from);
    }
}

TEST_F(DesktopTest, TwoQuickMovesStartOneApplicationForTheFinalPosition) {
    set_switch(InputSwitchPositionVesk);
    ASSERT_TRUE(settled_on("Vesk"));
    recording_overlay_clear();
    const size_t before = started().size();
    set_switch(InputSwitchPositionStatus);
    // Both moves land within the settle delay. The first marks the switch (Down), and the timer
    // then asks only for soft_off, hidden with None.
    set_switch(InputSwitchPositionOff);
    ASSERT_TRUE(settled_on("Software Power Off"));
    const auto all = started();
    EXPECT_EQ(std::vector<std::string>(all.begin() + before, all.end()),
              std::vector<std::string>{"soft_off()"});
    EXPECT_EQ(recording_overlay_calls(), (std::vector<std::string>{"show Down", "hide None"}));
}

TEST_F(DesktopTest, PinnedDesktopIgnoresTheSwitch) {
    set_switch(InputSwitchPositionVesk);
    ASSERT_TRUE(settled_on("Vesk"));
    desktop_pin_current_app(desktop_, true);
    // Dropped by on_switch_state while pinned.
    set_switch(InputSwitchPositionApps);
    // A request still goes through; then the switch's earlier move has not been followed.
    ASSERT_TRUE(desktop_replace_current_app(desktop_, "custom", "x"));
    ASSERT_TRUE(settled_on("Custom"));
    desktop_pin_current_app(desktop_, false);
    set_switch(InputSwitchPositionSettings);
    ASSERT_TRUE(settled_on("Settings menu"));
    const auto all = started();
    // The Apps move made while pinned never started its application.
    EXPECT_EQ(std::count(all.begin(), all.end(), "apps_menu()"), 0);
}

TEST_F(DesktopTest, ApplicationEndingByItselfIsFollowedByTheSwitchPositionsApplication) {
    set_switch(InputSwitchPositionSettings);
    ASSERT_TRUE(settled_on("Settings menu"));
    // After settings_menu started, current_request became settings_menu again, so quick's own end
    // is followed by it.
    ASSERT_TRUE(desktop_replace_current_app(desktop_, "quick", nullptr));
    ASSERT_TRUE(eventually([] {
        const auto all = started();
        return all.size() >= 2 && all[all.size() - 2] == "quick()" &&
               all.back() == "settings_menu()";
    }));
    EXPECT_TRUE(settled_on("Settings menu"));
}

TEST_F(DesktopTest, ApplicationsEndingAtOnceOverAndOverNeverDeadlockTheExitHandshake) {
    set_switch(InputSwitchPositionVesk);
    ASSERT_TRUE(settled_on("Vesk"));
    for (int round = 0; round < 5; round++) {
        ASSERT_TRUE(
            eventually([this] { return desktop_replace_current_app(desktop_, "quick", ""); }));
        ASSERT_TRUE(eventually([round] {
            const auto all = started();
            return std::count(all.begin(), all.end(), "quick()") == round + 1 &&
                   all.back() == "vesk()";
        })) << round;
        ASSERT_TRUE(settled_on("Vesk"));
    }
    const auto all = started();
    EXPECT_EQ(std::count(all.begin(), all.end(), "quick()"), 5);
}

TEST_F(DesktopTest, RequestWithArgumentsAndUnknownNameShowTheMessageApplication) {
    set_switch(InputSwitchPositionApps);
    ASSERT_TRUE(settled_on("AppsMenu"));
    ASSERT_TRUE(desktop_replace_current_app(desktop_, "custom", "hello world"));
    ASSERT_TRUE(settled_on("Custom"));
    EXPECT_EQ(started().back(), "custom(hello world)");

    ASSERT_TRUE(desktop_replace_current_app(desktop_, "nope", nullptr));
    ASSERT_TRUE(settled_on("Message"));
    // The loader's error text arrives as the message application's args.
    EXPECT_EQ(started().back(), "message(Application \"nope\" not found)");
}

TEST_F(DesktopTest, DeclinedExitSignalTwiceGivesUpWithoutBlackScreen) {
    // Started while the switch is unknown, so nothing follows it.
    ASSERT_TRUE(desktop_replace_current_app(desktop_, "deaf", nullptr));
    ASSERT_TRUE(settled_on("Deaf"));
    recording_overlay_clear();
    set_switch(InputSwitchPositionVesk);
    // Faded, two exit signals declined, then the overlay goes away: no black screen is left.
    ASSERT_TRUE(eventually([] { return recording_overlay_calls().size() == 2; }));
    // The move fades Up, and the queued vesk request finds the switch under way. loader_stop
    // returns no handler twice, so the overlay is hidden with None.
    EXPECT_EQ(recording_overlay_calls(), (std::vector<std::string>{"show Up", "hide None"}));
    EXPECT_EQ(running(), "Deaf");
    // The mark was cleared: the next move starts a new switch, and gives up the same way.
    set_switch(InputSwitchPositionStatus);
    ASSERT_TRUE(eventually([] { return recording_overlay_calls().size() == 4; }));
    // From Vesk to Status is a higher position, hence Down.
    EXPECT_EQ(recording_overlay_calls()[2], "show Down");
    EXPECT_EQ(recording_overlay_calls()[3], "hide None");
    // Once the stubborn application ends by itself, the position's application follows.
    mirt_event_flag_set(unblock_flag(), kUnblockFlag);
    // The held request from the second move is custom; the deaf application's end starts it
    // through the exit handshake.
    EXPECT_TRUE(settled_on("Custom"));
}

TEST_F(DesktopTest, FullStartQueueRefusesTheFourthAndTheLastQueuedOneStarts) {
    set_switch(InputSwitchPositionVesk);
    ASSERT_TRUE(settled_on("Vesk"));
    ASSERT_TRUE(desktop_replace_current_app(desktop_, "blocker", nullptr));
    ASSERT_TRUE(settled_on("Blocker"));
    // The next request makes the desktop signal the blocker, which holds the desktop thread.
    ASSERT_TRUE(desktop_replace_current_app(desktop_, "vesk", nullptr));
    ASSERT_TRUE(eventually([] { return !signal1().empty() && signal1().back() == "blocker"; }));
    // The desktop thread sits in the blocker's signal handler, so nothing drains the queue. Three
    // requests fill DESKTOP_START_QUEUE_LENGTH and the fourth is refused.
    EXPECT_TRUE(desktop_replace_current_app(desktop_, "custom", "1"));
    EXPECT_TRUE(desktop_replace_current_app(desktop_, "custom", "2"));
    EXPECT_TRUE(desktop_replace_current_app(desktop_, "custom", "3"));
    EXPECT_FALSE(desktop_replace_current_app(desktop_, "custom", "4"));
    mirt_event_flag_set(unblock_flag(), kUnblockFlag);
    // Once released, on_start_queue drains all three; each replaces the one before, so custom(3)
    // alone starts and vesk never does.
    ASSERT_TRUE(eventually([] { return started().back() == "custom(3)"; }));
    EXPECT_TRUE(settled_on("Custom"));
    const auto all = started();
    EXPECT_EQ(std::count(all.begin(), all.end(), "custom(4)"), 0);
}

}  // namespace
