// How the 16 DOS colours of the screens are drawn on a terminal, chosen from
// what the terminal can show. The screens were made for the VGA palette
// (light grey #AAAAAA behind, light green #55FF55 and light red #FF5555 for
// the bits); a terminal's own 16 colours follow its theme instead (xterm's
// light green on its light grey is 1.09:1, the digit read only by its shape).
//
// Facts this rests on:
// - Colours 16..255 of a 256-colour terminal are the same everywhere (a
//   6x6x6 cube with the levels 0, 95, 135, 175, 215, 255 and 24 greys
//   8, 18, ..., 238); only 0..15 follow the theme. The VGA values are drawn
//   as their nearest entries there, but for black (below).
// - A direct-colour terminal description (TERM=xterm-direct and the like)
//   has 2^24 colours whose numbers are the RGB values themselves, but for
//   0..7, which stay the palette's first eight: black (#000000, colour 0) is
//   the terminal's own black there. It is so in 256 colours too: the
//   screens' black on light grey is what every update of the screen ends
//   in, and colour 0's code is the shortest (a boot transfer's progress
//   updates the screen a few times a second).
// - The terminal library sends only what the terminal description says, so
//   COLORTERM=truecolor alone cannot bring colours by value to a description
//   of 8 or 16 colours; such a terminal keeps its own palette.
//
// Two palettes: the VGA values, the screens as they were made, and the
// contrast palette for an operator who must read them at a glance. The VGA
// values give the texts on light grey ratios of 1.25 (a bit's 0) to 9
// (WCAG 2's floor for body text is 4.5). The contrast palette keeps the hues
// in their places but puts the screens on a dark background: the frame and its
// texts light grey, the fields light blue, the bit column's 1 light green and
// its 0 light red, the fields after a bit display light cyan, the port line's
// trouble light red; by value every one of them at least 4.5:1 against the
// background, in the terminal's own 16 or 8 colours the bright ones, the best
// such a palette allows on its black.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace vqr {

enum class Palette {
  kVga,       // the VGA values ("vga"), the default
  kContrast,  // the screens on a dark background, every text legible ("contrast")
};

// The palette of its name on the command line, "vga" or "contrast".
std::optional<Palette> palette_of_name(std::string_view name);

// The DOS colours as the VGA palette shows them, 0xRRGGBB.
inline constexpr std::array<std::uint32_t, 16> kVgaPalette = {
    0x000000, 0x0000AA, 0x00AA00, 0x00AAAA, 0xAA0000, 0xAA00AA, 0xAA5500, 0xAAAAAA,
    0x555555, 0x5555FF, 0x55FF55, 0x55FFFF, 0xFF5555, 0xFF55FF, 0xFFFF55, 0xFFFFFF};
// The DOS colours as the contrast palette shows them by value, 0xRRGGBB:
// black, the background, is #080808 (#000000 would be the terminal's own
// black in direct colour, whatever its theme makes of it), and every other
// colour is at least 4.5:1 against it. All are entries of the 256-colour
// cube and greys, so that 256 colours show them exactly.
inline constexpr std::array<std::uint32_t, 16> kContrastPalette = {
    0x080808, 0x5F87FF, 0x00AF00, 0x00AFAF, 0xFF0000, 0xFF00FF, 0xD78700, 0xA8A8A8,
    0x808080, 0x5F87FF, 0x5FFF5F, 0x5FFFFF, 0xFF5F5F, 0xFF5FFF, 0xFFFF5F, 0xEEEEEE};

// What the terminal description and the environment say of colour.
struct TerminalColours {
  int colours = 0;       // colours the terminal has (0: none)
  int pairs = 0;         // colour pairs the terminal library can hold
  bool refused = false;  // NO_COLOR set and not empty
};

struct ColourPlan {
  enum class Kind {
    kNone,       // no colours: the screens in bold and reverse video
    kBold8,      // the terminal's 8 colours, the bright ones as bold
    kPalette16,  // the terminal's own 16 colours
    kCube256,    // the nearest entries of the 256-colour cube and greys
    kDirect,     // the VGA values themselves
  };
  Kind kind = Kind::kNone;
  // The terminal's colour number of each DOS colour (unused for kNone). In
  // kBold8 the bright colours 8..15 give their dark colour's number.
  std::array<int, 16> colour{};
  // Foregrounds told apart by colour: 16, or 8 in kBold8 (0 for kNone). The
  // pairs needed are this times the 8 backgrounds.
  int foregrounds = 0;
  Palette palette = Palette::kVga;

  // The DOS attribute a cell of `attr` is drawn in: `attr` itself but in the
  // contrast palette with colours, where the screens' light grey background
  // is black, their black text light grey, the fields' blue light blue and
  // the port line's red light red (whose dark shades are hard to read on
  // black in a terminal's own palette).
  unsigned char drawn(unsigned char attr) const;
};

// The plan for a terminal: colours by value where it has 256 colours or
// direct colour (and pairs for every foreground on every background), its
// own 16 or 8 colours where it has only those, none where it has none or
// colour is refused; the colours of `palette`.
ColourPlan plan_colours(const TerminalColours& terminal, Palette palette = Palette::kVga);

// The 256-colour terminal's entry (16..255) nearest to an RGB value.
int nearest_256(std::uint32_t rgb);
// The RGB value of a 256-colour terminal's entry 16..255.
std::uint32_t rgb_of_256(int index);

}  // namespace vqr
