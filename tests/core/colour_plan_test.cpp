#include "core/colour_plan.h"

#include <gtest/gtest.h>

#include <string>

#include "contrast.h"
#include "core/text_screen.h"

namespace vqr {
namespace {

using Kind = ColourPlan::Kind;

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

// The attributes of every text the screens write: the frame, the fields,
// the port line's trouble, a bit's 1 and 0, the fields after a bit display,
// and the message of a terminal too small for the screens.
const unsigned char kTexts[] = {
    attribute(kBlack, kLightGrey),    attribute(kBlue, kLightGrey),
    attribute(kRed, kLightGrey),      attribute(kLightGreen, kLightGrey),
    attribute(kLightRed, kLightGrey), attribute(kLightCyan, kLightGrey),
    attribute(kLightGrey, kBlack),
};

TEST(ColourPlanTest, TheContrastPaletteKeepsTheHuesOnADarkBackground) {
  const ColourPlan plan = plan_colours({256, 0x10000, false}, Palette::kContrast);
  struct Case {
    unsigned char attr;
    unsigned char drawn;
  };
  const Case cases[] = {
      {attribute(kBlack, kLightGrey), attribute(kLightGrey, kBlack)},
      {attribute(kBlue, kLightGrey), attribute(kLightBlue, kBlack)},
      {attribute(kRed, kLightGrey), attribute(kLightRed, kBlack)},
      {attribute(kLightGreen, kLightGrey), attribute(kLightGreen, kBlack)},
      {attribute(kLightRed, kLightGrey), attribute(kLightRed, kBlack)},
      {attribute(kLightCyan, kLightGrey), attribute(kLightCyan, kBlack)},
      {attribute(kLightGrey, kBlack), attribute(kLightGrey, kBlack)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.attr));
    EXPECT_EQ(plan.drawn(c.attr), c.drawn);
    EXPECT_EQ(plan_colours({256, 0x10000, false}).drawn(c.attr), c.attr) << "VGA";
    EXPECT_EQ(plan_colours({0, 0, false}, Palette::kContrast).drawn(c.attr), c.attr)
        << "no colours: reverse video as before";
  }
}

// By value, every text of the contrast palette reaches WCAG's 4.5:1 against
// its background, as the terminal is told to draw it.
TEST(ColourPlanTest, EveryTextOfTheContrastPaletteIsAtLeastFourAndAHalfToOne) {
  struct Case {
    const char* what;
    TerminalColours terminal;
    std::uint32_t (*rgb)(int colour);
  };
  const Case cases[] = {
      {"direct colour",
       {1 << 24, 0x10000, false},
       [](int colour) { return static_cast<std::uint32_t>(colour); }},
      {"256 colours", {256, 0x10000, false}, [](int colour) { return rgb_of_256(colour); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const ColourPlan plan = plan_colours(c.terminal, Palette::kContrast);
    for (unsigned char attr : kTexts) {
      SCOPED_TRACE(static_cast<int>(attr));
      const unsigned char drawn = plan.drawn(attr);
      const int fg = plan.colour[foreground_of(drawn)];
      const int bg = plan.colour[background_of(drawn)];
      ASSERT_GE(fg, 16) << "no entry of the terminal's own palette";
      ASSERT_GE(bg, 16);
      EXPECT_GE(contrast(c.rgb(fg), c.rgb(bg)), 4.5);
    }
  }
}

TEST(ColourPlanTest, TheContrastPaletteInTheTerminalsOwnColoursTakesTheBrightOnes) {
  const ColourPlan sixteen = plan_colours({16, 256, false}, Palette::kContrast);
  const ColourPlan eight = plan_colours({8, 64, false}, Palette::kContrast);
  // frame, fields, port line, 1, 0, light cyan: the terminal's colour on its black
  const int texts[] = {kBlack, kBlue, kRed, kLightGreen, kLightRed, kLightCyan};
  const int in16[] = {7, 12, 9, 10, 9, 14};
  const int in8[] = {7, 4, 1, 2, 1, 6};
  for (int i = 0; i < 6; ++i) {
    SCOPED_TRACE(texts[i]);
    const unsigned char drawn16 = sixteen.drawn(attribute(texts[i], kLightGrey));
    EXPECT_EQ(sixteen.colour[foreground_of(drawn16)], in16[i]);
    EXPECT_EQ(sixteen.colour[background_of(drawn16)], 0);
    const unsigned char drawn8 = eight.drawn(attribute(texts[i], kLightGrey));
    EXPECT_EQ(eight.colour[foreground_of(drawn8)], in8[i]);
    EXPECT_EQ(foreground_of(drawn8) >= 8, texts[i] != kBlack) << "bright, so drawn bold";
  }
}

TEST(ColourPlanTest, PalettesByName) {
  EXPECT_EQ(palette_of_name("vga"), Palette::kVga);
  EXPECT_EQ(palette_of_name("contrast"), Palette::kContrast);
  for (const char* name : {"", "VGA", "dark", "contrast "}) {
    EXPECT_EQ(palette_of_name(name), std::nullopt) << name;
  }
}

}  // namespace
}  // namespace vqr
