/*
 * Runs run_command_loop from its opening screens to Esc against the fakes of one rig, then looks
 * at the screen, the serial port and the keyboard. The loop works to its end inside a single call,
 * so the keys are queued before it. What has to be seen while the loop still waits is checked in
 * on_block, which then presses Esc so that the call returns.
 */
#include "app/command_loop.h"

#include <gtest/gtest.h>

#include "console/screens.h"
#include "fakes/fakes.h"

namespace vqr {
namespace {

using namespace std::chrono_literals;

class CommandLoopTest : public ::testing::Test {
 protected:
  // Keys at 100 ms intervals from now on.
  void keys(std::initializer_list<int> codes) {
    // The step is added before the key is queued, so the first key comes 100 ms from now and the
    // third at 300 ms.
    auto at = rig_.clock.now();
    for (int code : codes) rig_.keyboard.press(code, at += 100ms);
  }
  // Blanks at the end are dropped, so an empty field reads as "".
  std::string field(int row) const {
    return screen_text(rig_.screen, kFieldColumn, row, kFieldWidth);
  }
  FakeRig rig_;
  std::vector<std::string> image_problems_;  // what the loop found wrong with boot images
};

TEST_F(CommandLoopTest, StartsUpSettingThePortAndDroppingOneWaitingByte) {
  rig_.serial.arrive({0x11, 0x22});
  keys({' ', ' ', kKeyEsc});
  run_command_loop(rig_.services, rig_.state, rig_.screen, nullptr, image_problems_);
  EXPECT_EQ(rig_.serial.init_byte, 0xEB);
  EXPECT_EQ(rig_.serial.waiting(), 1u) << "only one byte is dropped";
}

TEST_F(CommandLoopTest, InvalidCommandIsReportedWithTheBell) {
  std::string after_invalid;
  // The two spaces are taken by the opening screens; 'Z' is the first key that reaches the command
  // field.
  keys({' ', ' ', 'Z'});
  rig_.keyboard.on_block = [&] {
    EXPECT_EQ(field(kCommandRow), "?");
    EXPECT_EQ(field(kHelpRow), "Неверная команда, вводите снова.");
    EXPECT_EQ(field(kStatusRow), "");
    EXPECT_EQ(rig_.screen.bells(), 1);
    for (int n = 0; n < 8; ++n) EXPECT_EQ(rig_.screen.cell(kBitColumn, bit_row(n)).ch, U'X');
    rig_.keyboard.press(kKeyEsc);
  };
  run_command_loop(rig_.services, rig_.state, rig_.screen, nullptr, image_problems_);
  // Two spaces, 'Z' and the Esc pressed by the hook make four reads.
  EXPECT_EQ(rig_.keyboard.reads, 4);
}

TEST_F(CommandLoopTest, EscRestoresColoursClearsTheScreenAndShowsTheCursor) {
  keys({' ', ' '});
  rig_.keyboard.on_block = [&] {
    EXPECT_FALSE(rig_.screen.cursor_visible()) << "hidden while the program runs";
    rig_.keyboard.press(kKeyEsc);
  };
  run_command_loop(rig_.services, rig_.state, rig_.screen, nullptr, image_problems_);
  EXPECT_TRUE(rig_.screen.cursor_visible());
  EXPECT_EQ(rig_.screen.current_attribute(), attribute(kLightGrey, kBlack));
  for (int row = 1; row <= kRows; ++row) EXPECT_EQ(rig_.screen.row_text(row), std::string(80, ' '));
  EXPECT_EQ(rig_.screen.cell(1, 1).attr, attribute(kLightGrey, kBlack));
}

TEST_F(CommandLoopTest, F1ShowsTheHelpAgainAndAFreshMainScreen) {
  // F1 leads back through the opening screens, which take a key each again, hence the second pair
  // of spaces.
  keys({' ', ' ', 'Z', kKeyF1, ' ', ' '});
  rig_.keyboard.on_block = [&] {
    EXPECT_EQ(field(kCommandRow), "") << "the fields are empty again";
    EXPECT_EQ(field(kHelpRow), "");
    // The one bell is that of 'Z'; drawing the screens anew must not ring.
    EXPECT_EQ(rig_.screen.bells(), 1);
    rig_.keyboard.press(kKeyEsc);
  };
  run_command_loop(rig_.services, rig_.state, rig_.screen, nullptr, image_problems_);
  EXPECT_EQ(rig_.keyboard.reads, 7);
}

// Why an image could not be sent is kept for the end, once however often the
// key 0 met it.
TEST_F(CommandLoopTest, KeepsWhyABootImageCouldNotBeSentOnce) {
  rig_.state.boot_image = "/nonexistent/vqr.bin";
  keys({' ', ' ', kKeyZero, kKeyZero, kKeyEsc});
  run_command_loop(rig_.services, rig_.state, rig_.screen, nullptr, image_problems_);
  EXPECT_EQ(image_problems_,
            std::vector<std::string>{"boot image /nonexistent/vqr.bin: No such file or directory"});
  EXPECT_TRUE(rig_.serial.sent.empty());
}

}  // namespace
}  // namespace vqr
