/*
 * Keeps a character screen in memory: text goes in as UTF-8, is decoded one character at a time
 * and lands in cells of a character and a colour attribute. cprintf() and printf() format first
 * and then share write() and put(), where a flag tells them apart for colour and line ends.
 * Columns and rows count from 1, and the cursor is kept inside the screen. version_ goes up with
 * changes to the cells, the cursor or the bell count.
 */
#include "core/text_screen.h"

#include <cstdarg>
#include <cstdio>

#include "core/utf8.h"

namespace vqr {
namespace {

constexpr char32_t kBell = 7;
constexpr char32_t kReplacement = 0xFFFD;

// Formats printf-style into a string of any length.
std::string format_text(const char* format, va_list args) {
  char small[256];
  va_list again;
  // The first vsnprintf uses up args, so a second pass needs its own copy.
  va_copy(again, args);
  const int length = std::vsnprintf(small, sizeof small, format, args);
  if (length < 0) {
    va_end(again);
    return {};
  }
  if (static_cast<std::size_t>(length) < sizeof small) {
    va_end(again);
    return std::string(small, static_cast<std::size_t>(length));
  }
  std::string text(static_cast<std::size_t>(length) + 1, '\0');
  std::vsnprintf(text.data(), text.size(), format, again);
  va_end(again);
  text.resize(static_cast<std::size_t>(length));
  return text;
}

// Takes one character from the front of `text`; a byte that starts no
// whole character gives U+FFFD, so that every byte lands somewhere visible.
char32_t take_code_point(std::string_view& text) {
  const Utf8Head head = utf8_head(text);
  if (head.read != Utf8Read::kCharacter) {
    text.remove_prefix(1);
    return kReplacement;
  }
  text.remove_prefix(head.length);
  return head.ch;
}

}  // namespace

TextScreen::TextScreen() = default;

void TextScreen::gotoxy(int column, int row) {
  // A position off the screen is ignored, not clamped; at() relies on this, as it checks nothing.
  if (column < 1 || column > kColumns || row < 1 || row > kRows) return;
  if (column == column_ && row == row_) return;
  column_ = column;
  row_ = row;
  ++version_;
}

void TextScreen::textcolor(int color) {
  attr_ = attribute(color, background_of(attr_));
}

void TextScreen::textbackground(int color) {
  attr_ = attribute(foreground_of(attr_), color);
}

void TextScreen::cprintf(const char* format, ...) {
  va_list args;
  va_start(args, format);
  const std::string text = format_text(format, args);
  va_end(args);
  write(text, true);
}

void TextScreen::printf(const char* format, ...) {
  va_list args;
  va_start(args, format);
  const std::string text = format_text(format, args);
  va_end(args);
  write(text, false);
}

void TextScreen::fputc(int ch) {
  const char byte = static_cast<char>(ch);
  write(std::string_view(&byte, 1), false);
}

void TextScreen::clear() {
  cells_.fill(Cell{U' ', attr_});
  column_ = 1;
  row_ = 1;
  ++version_;
}

void TextScreen::set_cursor_visible(bool visible) {
  if (visible == cursor_visible_) return;
  cursor_visible_ = visible;
  ++version_;
}

const Cell& TextScreen::cell(int column, int row) const {
  return cells_[static_cast<std::size_t>((row - 1) * kColumns + (column - 1))];
}

std::string TextScreen::row_text(int row) const { return text(1, row, kColumns); }

std::string TextScreen::text(int column, int row, int count) const {
  std::string out;
  // Stops at the right edge and does not go on in the next row, so the result may hold fewer than
  // count characters.
  for (int col = column; col < column + count && col <= kColumns; ++col) {
    append_utf8(out, cell(col, row).ch);
  }
  return out;
}

void TextScreen::write(std::string_view utf8, bool console) {
  while (!utf8.empty()) put(take_code_point(utf8), console);
}

// One character at the cursor. Only "\r", "\n" and the bell are controls;
// standard output turns "\n" into CR LF and keeps the colour of the cell.
void TextScreen::put(char32_t ch, bool console) {
  if (ch == kBell) {
    ++bells_;
    ++version_;
    return;
  }
  if (ch == U'\r') {
    gotoxy(1, row_);
    return;
  }
  if (ch == U'\n') {
    // With cprintf, "ab\ncd" from column 1 puts the c in column 3 of the next row; with printf it
    // goes to column 1.
    if (!console) column_ = 1;
    line_feed();
    ++version_;
    return;
  }
  Cell& target = at(column_, row_);
  target.ch = ch;
  if (console) target.attr = attr_;
  // The wrap comes right after the last column is filled, so a character in the bottom right
  // corner scrolls the screen at once.
  if (column_ == kColumns) {
    column_ = 1;
    line_feed();
  } else {
    ++column_;
  }
  ++version_;
}

void TextScreen::line_feed() {
  if (row_ == kRows) {
    scroll();
  } else {
    ++row_;
  }
}

void TextScreen::scroll() {
  // Rows are copied from the top down, so each source row is still unchanged when it is read.
  for (int row = 1; row < kRows; ++row) {
    for (int column = 1; column <= kColumns; ++column) at(column, row) = at(column, row + 1);
  }
  // The new row takes the current colour, even when printf caused the scroll.
  for (int column = 1; column <= kColumns; ++column) at(column, kRows) = Cell{U' ', attr_};
}

Cell& TextScreen::at(int column, int row) {
  return cells_[static_cast<std::size_t>((row - 1) * kColumns + (column - 1))];
}

}  // namespace vqr
