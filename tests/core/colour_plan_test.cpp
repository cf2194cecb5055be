#include "core/colour_plan.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "core/text_screen.h"

namespace vqr {
namespace {

using Kind = ColourPlan::Kind;

// The contrast ratio of two colours (WCAG 2: relative luminance of sRGB).
double luminance(std::uint32_t rgb) {
  auto channel = [](std::uint32_t value) {
    const double c = static_cast<double>(value & 0xFF) / 255.0;
    return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
  };
  return 0.2126 * channel(rgb >> 16) + 0.7152 * channel(rgb >> 8) + 0.0722 * channel(rgb);
}
double contrast(std::uint32_t a, std::uint32_t b) {
  const double la = luminance(a);
  const double lb = luminance(b);
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

TEST(ColourPlanTest, TheTerminalsColoursChooseThePlan) {
  struct Case {
    const char* what;
    TerminalColours terminal;
    Kind kind;
    int foregrounds;
  };
  const Case cases[] = {
      {"direct colour", {1 << 24, 0x10000, false}, Kind::kDirect, 16},
      {"256 colours", {256, 0x10000, false}, Kind::kCube256, 16},
      {"256 colours, pairs for every foreground", {256, 128, false}, Kind::kCube256, 16},
      {"88 colours", {88, 7744, false}, Kind::kPalette16, 16},
      {"16 colours", {16, 256, false}, Kind::kPalette16, 16},
      {"8 colours", {8, 64, false}, Kind::kBold8, 8},
      {"256 colours, too few pairs for 16 foregrounds", {256, 127, false}, Kind::kBold8, 8},
      {"8 colours, too few pairs", {8, 63, false}, Kind::kNone, 0},
      {"no colours", {0, 0, false}, Kind::kNone, 0},
      {"direct colour refused", {1 << 24, 0x10000, true}, Kind::kNone, 0},
      {"256 colours refused", {256, 0x10000, true}, Kind::kNone, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const ColourPlan plan = plan_colours(c.terminal);
    EXPECT_EQ(plan.kind, c.kind);
    EXPECT_EQ(plan.foregrounds, c.foregrounds);
  }
}

TEST(ColourPlanTest, EachPlanGivesTheColoursTheScreensUse) {
  struct Case {
    const char* what;
    TerminalColours terminal;
    // black, blue, red, light grey, light green, light cyan, light red
    std::array<int, 7> colours;
  };
  const int used[7] = {kBlack, kBlue, kRed, kLightGrey, kLightGreen, kLightCyan, kLightRed};
  const Case cases[] = {
      {"direct: the VGA values",
       {1 << 24, 0x10000, false},
       {0x000000, 0x0000AA, 0xAA0000, 0xAAAAAA, 0x55FF55, 0x55FFFF, 0xFF5555}},
      // The terminal's black; #0000AF, #AF0000, #A8A8A8, #5FFF5F, #5FFFFF,
      // #FF5F5F.
      {"256: the nearest cube and grey entries",
       {256, 0x10000, false},
       {0, 19, 124, 248, 83, 87, 203}},
      // The terminal's own: ANSI counts red, green, blue where DOS counts
      // blue, green, red.
      {"16: the terminal's palette", {16, 256, false}, {0, 4, 1, 7, 10, 14, 9}},
      {"8: the dark ones, bold for bright", {8, 64, false}, {0, 4, 1, 7, 2, 6, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const ColourPlan plan = plan_colours(c.terminal);
    for (int i = 0; i < 7; ++i) EXPECT_EQ(plan.colour[used[i]], c.colours[i]) << "DOS " << used[i];
  }
}

TEST(ColourPlanTest, TheNearestEntryOfEveryEntryIsItself) {
  for (int index = 16; index < 256; ++index) {
    SCOPED_TRACE(index);
    EXPECT_EQ(nearest_256(rgb_of_256(index)), index);
  }
  EXPECT_EQ(rgb_of_256(16), 0x000000u);
  EXPECT_EQ(rgb_of_256(21), 0x0000FFu);
  EXPECT_EQ(rgb_of_256(196), 0xFF0000u);
  EXPECT_EQ(rgb_of_256(231), 0xFFFFFFu);
  EXPECT_EQ(rgb_of_256(232), 0x080808u);
  EXPECT_EQ(rgb_of_256(255), 0xEEEEEEu);
}

// In 256 colours every text of the main screen stands out from its light grey
// as it does on VGA: its contrast within 10 % of the VGA palette's (the
// nearest grey, #A8A8A8, is a little darker than #AAAAAA).
TEST(ColourPlanTest, The256ColourValuesKeepTheContrastOfTheVgaPalette) {
  const ColourPlan plan = plan_colours({256, 0x10000, false});
  // Colour 0, the terminal's black, as xterm shows it.
  auto rgb = [](int index) { return index == 0 ? 0x000000u : rgb_of_256(index); };
  const std::uint32_t grey = rgb(plan.colour[kLightGrey]);
  for (int text : {kBlack, kBlue, kRed, kLightGreen, kLightCyan, kLightRed}) {
    SCOPED_TRACE(text);
    const double vga = contrast(kVgaPalette[text], kVgaPalette[kLightGrey]);
    const double shown = contrast(rgb(plan.colour[text]), grey);
    EXPECT_NEAR(shown, vga, vga * 0.10);
  }
}

}  // namespace
}  // namespace vqr
