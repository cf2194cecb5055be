/*
 * Drives a TextScreen through its console-style calls and checks where the cursor ends, which
 * characters and attributes the cells hold, and how many bells were counted. Behaviour that fits
 * one sequence of calls sits in a table, and a parameterised test replays each entry on a fresh
 * screen. Separate tests cover what the table cannot express: a scroll of the full screen, a row
 * read back as UTF-8, malformed input, and the version counter that signals a visible change.
 * Columns and rows are 1-based throughout, with 80 columns and 25 rows.
 */
#include "core/text_screen.h"

#include <gtest/gtest.h>

#include <cctype>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

namespace vqr {
namespace {

constexpr unsigned char kGreyOnBlack = attribute(kLightGrey, kBlack);  // a new screen
constexpr unsigned char kBlackOnGrey = attribute(kBlack, kLightGrey);
constexpr unsigned char kBlueOnGrey = attribute(kBlue, kLightGrey);

// One expected cell; attr is the whole attribute byte, so foreground and background are compared
// together.
struct CellIs {
  int column;
  int row;
  char32_t ch;
  unsigned char attr;
};

struct Case {
  const char* what;
  // Runs on a new screen, so an entry that sets no colour or position starts at column 1, row 1 in
  // light grey on black.
  std::function<void(TextScreen&)> act;
  int column;  // the cursor afterwards
  int row;
  // Only the cells listed here are compared; a change to another cell goes unnoticed unless the
  // entry names it.
  std::vector<CellIs> cells;
  // Entries that leave this out still assert that no bell was counted.
  int bells = 0;
};

const Case kCases[] = {
    {"console write wraps after column 80 at once",
     [](TextScreen& s) {
       s.textcolor(kBlue);
       s.textbackground(kLightGrey);
       s.gotoxy(79, 3);
       // The a and b fill columns 79 and 80, and the wrap happens with b, so c lands in column 1
       // of row 4 and the cursor ends in column 2.
       s.cprintf("abc");
     },
     2,
     4,
     {{79, 3, U'a', kBlueOnGrey}, {80, 3, U'b', kBlueOnGrey}, {1, 4, U'c', kBlueOnGrey}}},
    {"the 80th column of row 24 leads to row 25 without scrolling",
     [](TextScreen& s) {
       s.gotoxy(80, 24);
       s.cprintf("z");
     },
     1,
     25,
     {{80, 24, U'z', kGreyOnBlack}}},
    {"the 80th character on row 25 scrolls at once, new row in the current colours",
     [](TextScreen& s) {
       s.gotoxy(5, 24);
       s.cprintf("m");
       s.textcolor(kBlack);
       s.textbackground(kLightGrey);
       s.gotoxy(80, 25);
       // This one character scrolls the screen: m moves from row 24 to 23 with its old colours, z
       // itself ends on row 24, and the fresh row 25 takes the colours set just before.
       s.cprintf("z");
     },
     1,
     25,
     {{5, 23, U'm', kGreyOnBlack},
      {80, 24, U'z', kBlackOnGrey},
      {1, 25, U' ', kBlackOnGrey},
      {80, 25, U' ', kBlackOnGrey}}},
    {"\\n in a console write goes down in the same column",
     [](TextScreen& s) {
       s.gotoxy(10, 5);
       // After a the cursor is in column 11, and the line feed keeps that column, so b goes to
       // column 11 of row 6 and column 1 stays blank.
       s.cprintf("a\nb");
     },
     12,
     6,
     {{10, 5, U'a', kGreyOnBlack}, {11, 6, U'b', kGreyOnBlack}, {1, 6, U' ', kGreyOnBlack}}},
    {"\\r returns to column 1",
     [](TextScreen& s) {
       s.gotoxy(10, 5);
       s.cprintf("ab\rc");
     },
     2,
     5,
     {{1, 5, U'c', kGreyOnBlack}, {10, 5, U'a', kGreyOnBlack}, {11, 5, U'b', kGreyOnBlack}}},
    {"\\r\\n on row 25 scrolls and stays on row 25",
     [](TextScreen& s) {
       s.gotoxy(5, 25);
       s.cprintf("m");
       s.textcolor(kBlack);
       s.textbackground(kLightGrey);
       s.cprintf("\r\n");
     },
     1,
     25,
     {{5, 24, U'm', kGreyOnBlack}, {5, 25, U' ', kBlackOnGrey}}},
    {"standard output keeps the colours of the cells",
     [](TextScreen& s) {
       s.textcolor(kBlue);
       s.textbackground(kLightGrey);
       s.gotoxy(1, 2);
       s.cprintf("....");
       s.textcolor(kLightRed);
       s.textbackground(kBlack);
       s.gotoxy(2, 2);
       // The current colours are now light red on black, yet the cells must stay blue on grey:
       // this path replaces the character and leaves the attribute.
       s.printf("ab");
     },
     4,
     2,
     {{1, 2, U'.', kBlueOnGrey}, {2, 2, U'a', kBlueOnGrey}, {3, 2, U'b', kBlueOnGrey}}},
    {"standard output \\n is CR LF",
     [](TextScreen& s) {
       s.gotoxy(10, 5);
       s.printf("a\nb");
     },
     2,
     6,
     {{10, 5, U'a', kGreyOnBlack}, {1, 6, U'b', kGreyOnBlack}, {11, 6, U' ', kGreyOnBlack}}},
    {"standard output wraps and scrolls like console writes",
     [](TextScreen& s) {
       // Only the background changes, so the row scrolled in is light grey on light grey, while z
       // keeps the light grey on black its cell already had.
       s.textbackground(kLightGrey);
       s.gotoxy(80, 25);
       s.fputc('z');
     },
     1,
     25,
     {{80, 24, U'z', kGreyOnBlack}, {80, 25, U' ', attribute(kLightGrey, kLightGrey)}}},
    {"the bell counts and writes no cell",
     [](TextScreen& s) {
       s.gotoxy(3, 3);
       s.printf("\a");
       // Code 7 is the same character as \a, so the two calls together make the expected count of
       // 2.
       s.fputc(7);
     },
     3,
     3,
     {{3, 3, U' ', kGreyOnBlack}},
     2},
    {"a position off the screen is ignored",
     [](TextScreen& s) {
       s.gotoxy(5, 6);
       s.gotoxy(0, 1);
       s.gotoxy(81, 1);
       s.gotoxy(1, 0);
       s.gotoxy(1, 26);
       s.gotoxy(-3, -3);
     },
     5,
     6,
     {}},
    {"the corners are on the screen",
     [](TextScreen& s) {
       s.gotoxy(80, 25);
       s.gotoxy(1, 1);
       s.cprintf("a");
       s.gotoxy(80, 1);
       s.cprintf("b");
       s.gotoxy(1, 25);
     },
     1,
     25,
     {{1, 1, U'a', kGreyOnBlack}, {80, 1, U'b', kGreyOnBlack}}},
    {"the background keeps only its low 3 bits",
     [](TextScreen& s) {
       s.textcolor(kBlue);
       // 15 & 7 is 7, light grey, and further down 9 & 7 is 1, blue.
       s.textbackground(15);
       s.cprintf("w");
       s.textbackground(9);
       s.textcolor(kLightCyan);
       s.cprintf("v");
     },
     3,
     1,
     {{1, 1, U'w', kBlueOnGrey}, {2, 1, U'v', attribute(kLightCyan, kBlue)}}},
    {"UTF-8 text takes one cell per character",
     [](TextScreen& s) { s.cprintf("Бит│┌"); },
     6,
     1,
     {{1, 1, U'Б', kGreyOnBlack},
      {2, 1, U'и', kGreyOnBlack},
      {3, 1, U'т', kGreyOnBlack},
      {4, 1, U'│', kGreyOnBlack},
      {5, 1, U'┌', kGreyOnBlack}}},
    {"console writes format printf-style",
     [](TextScreen& s) { s.cprintf("%02X %1dc", 0xAu, 5); },
     6,
     1,
     {{1, 1, U'0', kGreyOnBlack},
      {2, 1, U'A', kGreyOnBlack},
      {3, 1, U' ', kGreyOnBlack},
      {4, 1, U'5', kGreyOnBlack},
      {5, 1, U'c', kGreyOnBlack}}},
    {"a long text goes through the formatting whole",
     [](TextScreen& s) { s.cprintf("%s%s", std::string(300, 'x').c_str(), "end"); },
     64,
     4,
     {{80, 3, U'x', kGreyOnBlack}, {61, 4, U'e', kGreyOnBlack}, {63, 4, U'd', kGreyOnBlack}}},
    {"clear blanks every cell in the current colours and homes the cursor",
     [](TextScreen& s) {
       s.gotoxy(40, 12);
       s.cprintf("old");
       s.textcolor(kBlack);
       s.textbackground(kLightGrey);
       s.clear();
     },
     1,
     1,
     {{1, 1, U' ', kBlackOnGrey}, {40, 12, U' ', kBlackOnGrey}, {80, 25, U' ', kBlackOnGrey}}},
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of Case;
// failures then show the description instead of raw bytes.
void PrintTo(const Case& c, std::ostream* os) {
  *os << c.what;
}

class TextScreenCase : public testing::TestWithParam<Case> {};

TEST_P(TextScreenCase, CursorCellsAndBells) {
  const Case& c = GetParam();
  TextScreen screen;
  c.act(screen);
  EXPECT_EQ(screen.wherex(), c.column);
  EXPECT_EQ(screen.wherey(), c.row);
  for (const CellIs& want : c.cells) {
    const Cell& got = screen.cell(want.column, want.row);
    EXPECT_EQ(got.ch, want.ch) << "at " << want.column << "," << want.row;
    // Cast to int so that a mismatch prints numbers rather than unreadable characters.
    EXPECT_EQ(static_cast<int>(got.attr), static_cast<int>(want.attr))
        << "at " << want.column << "," << want.row;
  }
  EXPECT_EQ(screen.bells(), c.bells);
}

INSTANTIATE_TEST_SUITE_P(Console, TextScreenCase, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<Case>& p) {
                           std::string name;
                           for (const char* ch = p.param.what; *ch != '\0'; ++ch) {
                             // Test names may hold only letters, digits and underscores. Two
                             // descriptions that differ only in punctuation would give the same
                             // name, which GoogleTest rejects. The cast matters because isalnum is
                             // undefined for negative char values.
                             name += std::isalnum(static_cast<unsigned char>(*ch)) ? *ch : '_';
                           }
                           return name;
                         });

TEST(TextScreen, ScrollMovesEveryRowUpByOne) {
  TextScreen screen;
  for (int row = 1; row <= kRows; ++row) {
    // Neighbouring rows get different backgrounds, so a scroll that moved characters without their
    // attributes would show up.
    screen.textbackground(row % 8);
    screen.gotoxy(1, row);
    screen.cprintf("%c", 'A' + row - 1);
  }
  screen.textcolor(kBlack);
  screen.textbackground(kLightGrey);
  screen.gotoxy(1, kRows);
  // On the last row the line feed scrolls exactly once: row 1 then holds B, row 24 holds Y, and
  // row 7 has background 8 % 8 = 0.
  screen.cprintf("\n");
  for (int row = 1; row < kRows; ++row) {
    EXPECT_EQ(screen.cell(1, row).ch, static_cast<char32_t>('A' + row)) << "row " << row;
    EXPECT_EQ(background_of(screen.cell(1, row).attr), (row + 1) % 8) << "row " << row;
  }
  EXPECT_EQ(screen.row_text(kRows), std::string(kColumns, ' '));
  EXPECT_EQ(screen.cell(1, kRows).attr, kBlackOnGrey);
}

TEST(TextScreen, RowTextGivesAllCellsAsUtf8) {
  TextScreen screen;
  screen.gotoxy(3, 2);
  screen.cprintf("Схема│");
  // Two blanks and six characters make 8 columns, leaving 72 blanks; the padding counts cells, not
  // the bytes of the UTF-8 text.
  EXPECT_EQ(screen.row_text(2), "  Схема│" + std::string(kColumns - 8, ' '));
}

// Read as every other text of the program is: an overlong form and a
// surrogate are no characters either.
TEST(TextScreen, MalformedUtf8StillTakesOneCellPerByte) {
  TextScreen screen;
  // Nine bytes give nine cells: a, seven replacement characters in columns 2 to 8, then z, which
  // leaves the cursor in column 10.
  screen.cprintf("a\xFF\xD0\xC0\x80\xED\xA0\x80z");
  EXPECT_EQ(screen.wherex(), 10);
  EXPECT_EQ(screen.cell(1, 1).ch, U'a');
  for (int column = 2; column <= 8; ++column) {
    EXPECT_EQ(screen.cell(column, 1).ch, U'\uFFFD') << column;
  }
  EXPECT_EQ(screen.cell(9, 1).ch, U'z');
}

// The display redraws only when the version moves, so every change it must show
// has to move it.
TEST(TextScreen, VersionAdvancesWithEveryVisibleChange) {
  const std::function<void(TextScreen&)> changes[] = {
      [](TextScreen& s) { s.cprintf("a"); },  [](TextScreen& s) { s.printf("a"); },
      [](TextScreen& s) { s.fputc('a'); },    [](TextScreen& s) { s.printf("\a"); },
      [](TextScreen& s) { s.cprintf("\r"); }, [](TextScreen& s) { s.cprintf("\n"); },
      [](TextScreen& s) { s.gotoxy(1, 1); },  [](TextScreen& s) { s.set_cursor_visible(false); },
      [](TextScreen& s) { s.clear(); },
  };
  for (std::size_t i = 0; i < std::size(changes); ++i) {
    TextScreen screen;
    // Starts away from the home position, so that the carriage return and gotoxy(1, 1) really move
    // the cursor.
    screen.gotoxy(40, 12);
    const auto before = screen.version();
    changes[i](screen);
    EXPECT_GT(screen.version(), before) << "change " << i;
  }
  TextScreen screen;
  const auto before = screen.version();
  // None of these four calls alters the picture: new colours affect later writes only, the
  // position is off the screen, and the cursor is already visible.
  screen.textcolor(kLightRed);
  screen.textbackground(kBlue);
  screen.gotoxy(0, 0);
  screen.set_cursor_visible(true);
  EXPECT_EQ(screen.version(), before) << "nothing visible changed";
}

}  // namespace
}  // namespace vqr
