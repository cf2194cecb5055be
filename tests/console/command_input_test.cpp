/*
 * Runs wwod_str against a FakeRig of scripted keys, clock and screen, and checks how a key is
 * sorted and how the time is shown until one comes. A test first moves the clock, then schedules
 * its key relative to clock.now(), and only then calls drive; the outcome is read back from
 * rig.state and rig.screen. The rig is built anew in each test, so no key or time carries over.
 */
#include "console/command_input.h"

#include <gtest/gtest.h>

#include "console/screens.h"
#include "fakes/fakes.h"

namespace vqr {
namespace {

using namespace std::chrono_literals;

// The high byte of key is a scan code and the low byte its character, which is what s_after
// expects: 0x1E61 gives 0x61, 'a'. c_after is the key itself for Esc, F1 and the main 0, and
// kKeyEnter in the other rows, accepted or not.
struct KeyCase {
  int key;
  int result;
  int c_after;
  int s_after;
};

class CommandInputTest : public ::testing::TestWithParam<KeyCase> {};

TEST_P(CommandInputTest, SortsTheKey) {
  FakeRig rig;
  // No row has 0x77 as its s_after, so a key with result 0 that still wrote to the buffer would be
  // noticed.
  rig.state.BUFKEY[0] = 0x77;
  rig.keyboard.press(GetParam().key);
  EXPECT_EQ(drive(rig.services, wwod_str, rig.state, rig.screen), GetParam().result);
  EXPECT_EQ(rig.state.c, GetParam().c_after);
  EXPECT_EQ(rig.state.s, GetParam().s_after);
  EXPECT_EQ(rig.state.BUFKEY[0], GetParam().result == 1 ? GetParam().s_after : 0x77);
}

INSTANTIATE_TEST_SUITE_P(
    Keys, CommandInputTest,
    ::testing::Values(KeyCase{0x0231, 1, kKeyEnter, '1'}, KeyCase{0x0A39, 1, kKeyEnter, '9'},
                      KeyCase{0x1E61, 1, kKeyEnter, 'a'}, KeyCase{0x2368, 1, kKeyEnter, 'h'},
                      KeyCase{0x4F31, 1, kKeyEnter, '1'},  // keypad 1
                      KeyCase{0x4939, 1, kKeyEnter, '9'},  // keypad 9
                      KeyCase{kKeyEsc, 0, kKeyEsc, 0x1B}, KeyCase{kKeyF1, 0, kKeyF1, 0x00},
                      KeyCase{kKeyZero, 0, kKeyZero, 0x30},
                      KeyCase{0x5230, 0, kKeyEnter, 0x30},  // keypad 0 is no boot command
                      KeyCase{kKeyEnter, 0, kKeyEnter, 0x0D}, KeyCase{0x1E41, 0, kKeyEnter, 'A'},
                      KeyCase{0x1769, 0, kKeyEnter, 'i'}, KeyCase{0x4800, 0, kKeyEnter, 0x00},
                      KeyCase{0x0000, 0, kKeyEnter, 0x00}));

TEST(CommandInput, ClockRunsEachSecondUntilAKey) {
  FakeRig rig;
  rig.clock.advance(-3h + 59min + 58s + 500ms);  // 09:59:58.5
  rig.keyboard.press('5', rig.clock.now() + 2s);
  std::vector<std::string> shown;
  // A colour unlike the expected light grey on black, so a clock drawn in the current text colour
  // would fail the attribute check.
  rig.screen.textcolor(kBlue);
  EXPECT_EQ(drive(rig.services, wwod_str, rig.state, rig.screen), 1);
  EXPECT_EQ(screen_text(rig.screen, kClockColumn, kClockRow, 15), "Время: 10:00:00");
  EXPECT_EQ(rig.screen.cell(kClockColumn, kClockRow).attr, attribute(kLightGrey, kBlack))
      << "standard output keeps the cells' colours";
  // From 09:59:58.5 the waits end at 09:59:59, at 10:00:00 and at the key, due at 10:00:00.5.
  EXPECT_EQ(rig.waiter.waits, 3) << "one wait per second shown, no spinning";
}

TEST(CommandInput, HourBelowTenHasALeadingSpace) {
  FakeRig rig;
  rig.clock.advance(-12h + 7h + 5min + 9s);
  // The 10 ms leave time for the clock to be written once before the key ends the wait.
  rig.keyboard.press('x', rig.clock.now() + 10ms);
  drive(rig.services, wwod_str, rig.state, rig.screen);
  EXPECT_EQ(screen_text(rig.screen, kClockColumn, kClockRow, 15), "Время:  7:05:09");
  // The cursor ends at the start of the next row, as after a line break.
  EXPECT_EQ(rig.screen.wherex(), 1);
  EXPECT_EQ(rig.screen.wherey(), kClockRow + 1);
}

TEST(CommandInput, AKeyTypedAheadIsTakenWithoutRewritingTheClock) {
  FakeRig rig;
  rig.keyboard.press('5');
  EXPECT_EQ(drive(rig.services, wwod_str, rig.state, rig.screen), 1);
  EXPECT_EQ(screen_text(rig.screen, kClockColumn, kClockRow, 15), "");
}

}  // namespace
}  // namespace vqr
