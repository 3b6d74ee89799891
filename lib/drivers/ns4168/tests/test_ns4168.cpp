// The NS4168 driver's CTRL sequence, seen by the board's amplifier model and by a line watcher.
#include <gtest/gtest.h>

#include "board/gpio_lines.h"
#include "board/sai_ns4168.h"
#include "drivers/ns4168/ns4168.h"

namespace {

TEST(Ns4168, EachModeGivesItsEdgeCountAndPowerOffShutsDown) {
    // The board's audio model reads the CTRL line and reports whether the amplifier is on, the
    // mode it decoded from the edge count, and how many starts it has seen.
    board_sai_init();
    ns4168_init();
    EXPECT_FALSE(board_audio_status().amplifier_on);
    uint32_t starts = board_audio_status().amplifier_starts;
    // The modes are tried out of order and include the extremes 1 and 12. Each power-on must add
    // exactly one start and decode the same edge count.
    for (Ns4168Hpf mode : {Ns4168Hpf_65Hz, Ns4168Hpf_28Hz, Ns4168Hpf_20Hz, Ns4168Hpf_1820Hz}) {
        ns4168_power_on(mode);
        BoardAudioStatus status = board_audio_status();
        EXPECT_TRUE(status.amplifier_on);
        EXPECT_EQ(status.amplifier_mode, mode);
        EXPECT_EQ(status.amplifier_starts, ++starts);
        ns4168_power_off();
        EXPECT_FALSE(board_audio_status().amplifier_on);
    }
}

TEST(Ns4168, PowerOnLeavesTheLineHighAndOffDrivesItLow) {
    board_sai_init();
    ns4168_init();
    // board_gpio_level reads the raw pin, so this checks that init drives it low, power-on ends
    // high, and power-off drives it low again.
    EXPECT_FALSE(board_gpio_level(MirtHalGpioPinAudioCtrl));
    ns4168_power_on(Ns4168Hpf_40Hz);
    EXPECT_TRUE(board_gpio_level(MirtHalGpioPinAudioCtrl));
    ns4168_power_off();
    EXPECT_FALSE(board_gpio_level(MirtHalGpioPinAudioCtrl));
}

}  // namespace
