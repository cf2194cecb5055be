// The text console: an 80x25 screen of cells, each a character and a colour
// attribute, with one cursor shared by positioned console writes and standard
// output. Program logic and tests see only this model; a display puts it on the
// real terminal.
//
// Console writes (cprintf) use the current colours, wrap after column 80 and
// scroll past row 25, filling the new bottom row with blanks in the current
// colours. Standard output (printf, fputc) writes at the same cursor but keeps
// the colours already in the cells; "\n" there is CR LF and character 7 rings
// the bell. Texts are UTF-8; one character is one cell.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace vqr {

inline constexpr int kColumns = 80;
inline constexpr int kRows = 25;

// DOS colours used by the program.
inline constexpr int kBlack = 0;
inline constexpr int kBlue = 1;
inline constexpr int kRed = 4;
inline constexpr int kLightGrey = 7;
inline constexpr int kLightBlue = 9;
inline constexpr int kLightGreen = 10;
inline constexpr int kLightCyan = 11;
inline constexpr int kLightRed = 12;

// A DOS attribute: background in bits 6..4, foreground in bits 3..0.
inline constexpr unsigned char attribute(int foreground, int background) {
  return static_cast<unsigned char>(((background & 7) << 4) | (foreground & 15));
}
inline constexpr int foreground_of(unsigned char attr) { return attr & 15; }
inline constexpr int background_of(unsigned char attr) { return (attr >> 4) & 7; }

struct Cell {
  char32_t ch = U' ';
  unsigned char attr = attribute(kLightGrey, kBlack);
};

class TextScreen {
 public:
  // A blank screen in light grey on black, cursor at column 1, row 1, shown.
  TextScreen();

  // Moves the cursor; a position off the screen is ignored. 1-based.
  void gotoxy(int column, int row);
  // Colours of later console writes; the background keeps only its low 3 bits.
  void textcolor(int color);
  void textbackground(int color);
  // Console write, printf-style, in the current colours.
  void cprintf(const char* format, ...) __attribute__((format(printf, 2, 3)));
  // Standard output, printf-style: keeps cell colours, "\n" is CR LF, 7 rings.
  void printf(const char* format, ...) __attribute__((format(printf, 2, 3)));
  void fputc(int ch);
  // Clears every cell to a blank in the current colours; cursor to 1,1.
  void clear();
  void set_cursor_visible(bool visible);

  const Cell& cell(int column, int row) const;
  // One row as UTF-8 text, all 80 cells.
  std::string row_text(int row) const;
  // `count` cells of `row` from `column` on (up to column 80), as UTF-8.
  std::string text(int column, int row, int count) const;
  int wherex() const { return column_; }
  int wherey() const { return row_; }
  bool cursor_visible() const { return cursor_visible_; }
  unsigned char current_attribute() const { return attr_; }
  // Bells rung since the screen was made.
  int bells() const { return bells_; }
  // Advances with every change a display must show (cells, cursor, bells).
  std::uint64_t version() const { return version_; }

 private:
  void write(std::string_view utf8, bool console);
  void put(char32_t ch, bool console);
  void line_feed();
  void scroll();
  Cell& at(int column, int row);

  std::array<Cell, kColumns * kRows> cells_{};
  int column_ = 1;
  int row_ = 1;
  unsigned char attr_ = attribute(kLightGrey, kBlack);
  bool cursor_visible_ = true;
  int bells_ = 0;
  std::uint64_t version_ = 0;
};

}  // namespace vqr
