/*
 * Chooses how the 16 DOS colours reach a terminal and remaps attributes for the contrast palette.
 * plan_colours tries the richest kind first and steps down when colours or pairs run short; for
 * 256 colours it searches the fixed entries by RGB distance. The finished plan is then asked
 * through drawn() for each attribute.
 */
#include "core/colour_plan.h"

#include "core/text_screen.h"

namespace vqr {

namespace {

constexpr int kDirectColours = 1 << 24;

// The curses (ANSI) number of each DOS colour 0..7: DOS counts blue, green,
// red as bits 0, 1, 2; ANSI counts red, green, blue.
constexpr int kAnsi[8] = {0, 4, 2, 6, 1, 5, 3, 7};

// The levels of the 256-colour cube's axes.
constexpr int kCubeLevel[6] = {0, 95, 135, 175, 215, 255};

int red(std::uint32_t rgb) {
  return static_cast<int>((rgb >> 16) & 0xFF);
}
int green(std::uint32_t rgb) {
  return static_cast<int>((rgb >> 8) & 0xFF);
}
int blue(std::uint32_t rgb) {
  return static_cast<int>(rgb & 0xFF);
}

// The squared distance is enough for comparing, and its maximum, 3 * 255 * 255 = 195075, fits an
// int.
int distance(std::uint32_t a, std::uint32_t b) {
  const int dr = red(a) - red(b);
  const int dg = green(a) - green(b);
  const int db = blue(a) - blue(b);
  return dr * dr + dg * dg + db * db;
}

}  // namespace

std::uint32_t rgb_of_256(int index) {
  if (index >= 232) {
    const auto grey = static_cast<std::uint32_t>(8 + 10 * (index - 232));
    return grey << 16 | grey << 8 | grey;
  }
  // The index must be at least 16, or the axis lookups go negative. Entry 110 gives 94, so axes 2,
  // 3, 4 and levels 135, 175, 215.
  const int cube = index - 16;
  const auto level = [](int axis) { return static_cast<std::uint32_t>(kCubeLevel[axis]); };
  return level(cube / 36) << 16 | level(cube / 6 % 6) << 8 | level(cube % 6);
}

int nearest_256(std::uint32_t rgb) {
  int best = 16;
  for (int index = 17; index < 256; ++index) {
    // The strict comparison keeps the lowest index on a tie. For 0xAAAAAA grey 248 (168 a channel)
    // wins at distance 12, against 75 for the cube's 175.
    if (distance(rgb_of_256(index), rgb) < distance(rgb_of_256(best), rgb)) best = index;
  }
  return best;
}

std::optional<Palette> palette_of_name(std::string_view name) {
  if (name == "vga") return Palette::kVga;
  if (name == "contrast") return Palette::kContrast;
  return std::nullopt;
}

unsigned char ColourPlan::drawn(unsigned char attr) const {
  if (palette != Palette::kContrast || kind == Kind::kNone) return attr;
  int fg = foreground_of(attr);
  int bg = background_of(attr);
  // Background and foreground are mapped independently: black on light grey becomes light grey on
  // black, and blue on light grey becomes light blue on black.
  if (bg == kLightGrey) bg = kBlack;
  if (fg == kBlack) fg = kLightGrey;
  if (fg == kBlue) fg = kLightBlue;
  if (fg == kRed) fg = kLightRed;
  return attribute(fg, bg);
}

ColourPlan plan_colours(const TerminalColours& terminal, Palette palette) {
  ColourPlan plan;
  // A refusal returns the default plan, so the requested palette is dropped as well.
  if (terminal.refused) return plan;
  plan.palette = palette;
  const bool vga = palette == Palette::kVga;
  const std::array<std::uint32_t, 16>& values = vga ? kVgaPalette : kContrastPalette;
  // Sixteen foregrounds need 128 pairs and eight need 64. A 256-colour terminal with only 64 pairs
  // therefore ends up in kBold8.
  const auto fits = [&](int foregrounds) { return terminal.pairs >= foregrounds * 8; };
  if (terminal.colours >= kDirectColours && fits(16)) {
    plan.kind = ColourPlan::Kind::kDirect;
    for (int dos = 0; dos < 16; ++dos) plan.colour[dos] = static_cast<int>(values[dos]);
  } else if (terminal.colours >= 256 && fits(16)) {
    plan.kind = ColourPlan::Kind::kCube256;
    for (int dos = 0; dos < 16; ++dos) plan.colour[dos] = nearest_256(values[dos]);
    // The VGA values' black is the terminal's own, as in direct colour: the
    // screens' text colour, sent again at the end of every update, in its
    // shortest code.
    if (vga) plan.colour[kBlack] = 0;
  } else if (terminal.colours >= 16 && fits(16)) {
    plan.kind = ColourPlan::Kind::kPalette16;
    // Light red, 12, takes red's number 1 plus 8, which is 9.
    for (int dos = 0; dos < 16; ++dos) plan.colour[dos] = kAnsi[dos & 7] + (dos >= 8 ? 8 : 0);
  } else if (terminal.colours >= 8 && fits(8)) {
    plan.kind = ColourPlan::Kind::kBold8;
    // Red and light red both get 1 here; bold has to tell them apart.
    for (int dos = 0; dos < 16; ++dos) plan.colour[dos] = kAnsi[dos & 7];
  } else {
    // Too few colours or pairs leave kNone with foregrounds 0, and drawn() then returns attributes
    // unchanged even for the contrast palette.
    return plan;
  }
  plan.foregrounds = plan.kind == ColourPlan::Kind::kBold8 ? 8 : 16;
  return plan;
}

}  // namespace vqr
