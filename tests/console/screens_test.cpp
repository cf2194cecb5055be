/*
 * Checks the two help screens, the main screen and the reset of its fields cell by cell. Expected
 * rows come from the line tables, and are compared with what instr leaves on a fake rig, along
 * with colours and cursor. Because instr waits for a key on each help screen, a hook on the fake
 * keyboard records the screen at each wait and then supplies the key; the main screen is read once
 * instr has returned. The drawing tests first cover the screen with other texts and colours, so
 * that whatever is not redrawn shows up.
 */
#include "console/screens.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <ostream>
#include <string>
#include <vector>

#include "fakes/fakes.h"

namespace vqr {
namespace {

constexpr unsigned char kBlackOnGrey = attribute(kBlack, kLightGrey);
constexpr unsigned char kBlueOnGrey = attribute(kBlue, kLightGrey);
const std::string kBlankRow(kColumns, ' ');

// Characters of a UTF-8 text: every byte that does not continue a sequence.
int cells_of(const std::string& utf8) {
  int count = 0;
  for (char b : utf8) count += (static_cast<unsigned char>(b) & 0xC0) != 0x80;
  return count;
}

std::string formatted(const char* line, int value) {
  // Eighty cells of three-byte characters, such as the frame's, need 240 bytes, so 512 leaves
  // room.
  char text[512];
  std::snprintf(text, sizeof text, line, value);
  return text;
}

std::vector<std::string> screen_lines(const std::array<const char*, kScreenLines>& lines,
                                      int format_line, int value) {
  std::vector<std::string> out;
  for (int i = 0; i < kScreenLines; ++i) {
    // Only the line with the placeholder goes through snprintf; a '%' in another line is kept as
    // it stands. The index counts from 0, one less than the screen row.
    out.push_back(i == format_line ? formatted(lines[i], value) : lines[i]);
  }
  return out;
}

// What the screen holds when instr asks for a key.
struct Snapshot {
  std::vector<std::string> rows;  // rows 1..25
  int column = 0;
  int row = 0;
  int cells_not_black_on_grey = 0;
};

Snapshot snapshot(const TextScreen& screen) {
  Snapshot s;
  for (int row = 1; row <= kRows; ++row) {
    s.rows.push_back(screen.row_text(row));
    for (int column = 1; column <= kColumns; ++column) {
      s.cells_not_black_on_grey += screen.cell(column, row).attr != kBlackOnGrey;
    }
  }
  s.column = screen.wherex();
  s.row = screen.wherey();
  return s;
}

// Tells which cells the reset paints blue: kFieldWidth cells in each of the four field rows, and
// the mark with both its neighbours in the bit rows. The range test relies on the bit rows being
// consecutive, with bit 0 on top.
bool in_field(int column, int row) {
  const bool field_row =
      row == kCommandRow || row == kHelpRow || row == kStatusRow || row == kInformationRow;
  const bool on_bits = row >= bit_row(0) && row <= bit_row(7);
  return (field_row && column >= kFieldColumn && column < kFieldColumn + kFieldWidth) ||
         (on_bits && column >= kBitColumn - 1 && column <= kBitColumn + 1);
}

// Every line fills exactly one row once its placeholder is filled, or the
// screens would not land on rows 1 to 24.
TEST(Screens, EveryLineIsEightyCells) {
  for (int ncom : {0, 1}) {
    for (const std::string& line : screen_lines(kDiagramLines, kDiagramPortLine, ncom + 1)) {
      EXPECT_EQ(cells_of(line), kColumns) << line;
    }
  }
  for (const std::string& line :
       screen_lines(kProtocolLines, kProtocolWaitLine, kProtocolWaitSeconds)) {
    EXPECT_EQ(cells_of(line), kColumns) << line;
  }
  for (const char* line : kMainLines) EXPECT_EQ(cells_of(line), kColumns) << line;
}

struct Start {
  int ncom;
  int row;  // where the cursor is before instr
  const char* port;
};

// gtest finds this overload by argument-dependent lookup when it describes a case; without it the
// struct would be printed as raw bytes.
void PrintTo(const Start& start, std::ostream* os) {
  *os << start.port << " from row " << start.row;
}

class Instr : public testing::TestWithParam<Start> {};

// Whatever was on the screen and wherever the cursor was, each screen ends on
// rows 1 to 24 with row 25 blank, and the main screen ends with its fields reset.
TEST_P(Instr, ShowsTheHelpScreensThenTheMainScreen) {
  const Start start = GetParam();
  FakeRig rig;
  TextScreen& screen = rig.screen;
  rig.state.ncom = start.ncom;
  // Light cyan on blue is what no cell may have afterwards, so a cell that instr fails to repaint
  // is noticed.
  screen.textcolor(kLightCyan);
  screen.textbackground(kBlue);
  screen.clear();
  for (int row = 1; row <= kRows; ++row) {
    screen.gotoxy(1, row);
    screen.cprintf("old %d", row);
  }
  screen.gotoxy(10, start.row);

  std::vector<Snapshot> shown;
  const int keys[] = {kKeyEsc, kKeyF1};
  // Runs when instr wants a key and none is queued. The snapshot comes first, so it holds the
  // screen as the user would see it while waiting. The first wait is answered with Esc, the second
  // with F1; a third would be recorded but get no key, and the count below would then be wrong.
  rig.keyboard.on_block = [&] {
    shown.push_back(snapshot(screen));
    if (shown.size() <= std::size(keys)) rig.keyboard.press(keys[shown.size() - 1]);
  };
  instr(rig.services, rig.state, rig.fields);

  // shown[0] and shown[1] are read below, so a wrong count has to end the test here.
  ASSERT_EQ(shown.size(), 2u);
  const std::vector<std::string> expected[] = {
      screen_lines(kDiagramLines, kDiagramPortLine, start.ncom + 1),
      screen_lines(kProtocolLines, kProtocolWaitLine, kProtocolWaitSeconds)};
  for (std::size_t i = 0; i < 2; ++i) {
    SCOPED_TRACE(i == 0 ? "set-up diagram" : "protocol screen");
    for (int row = 1; row <= kScreenLines; ++row) {
      EXPECT_EQ(shown[i].rows[row - 1], expected[i][row - 1]) << "row " << row;
    }
    EXPECT_EQ(shown[i].rows[kRows - 1], kBlankRow);
    EXPECT_EQ(shown[i].cells_not_black_on_grey, 0);
    EXPECT_EQ(shown[i].column, 1);
    EXPECT_EQ(shown[i].row, kRows);
  }
  // Index 13 is screen row 14. ncom counts from 0 and the port names from 1, so ncom 0 must read
  // COM1.
  EXPECT_NE(shown[0].rows[13].find(std::string("┐") + start.port + " "), std::string::npos)
      << shown[0].rows[13];
  EXPECT_NE(shown[1].rows[19].find("в течение 5c ожидается"), std::string::npos)
      << shown[1].rows[19];

  // The main screen, "-" in the bit column replaced by "X".
  for (int row = 1; row <= kScreenLines; ++row) {
    std::string want = kMainLines[row - 1];
    if (row >= bit_row(0) && row <= bit_row(7)) {
      // The frame characters belong to the pattern because a minus alone could match elsewhere in
      // the row. find and size both count bytes, and the replacement is as long as the pattern, so
      // the row keeps its width.
      const std::size_t dash = want.find("│    -    │");
      ASSERT_NE(dash, std::string::npos) << "row " << row;
      want.replace(dash, std::string("│    -    │").size(), "│    X    │");
    }
    EXPECT_EQ(screen.row_text(row), want) << "row " << row;
  }
  // Two rows are written out in full, since a mistake in the line table would otherwise be on both
  // sides of the comparison.
  EXPECT_EQ(screen.row_text(bit_row(0)),
            "││   0   │Дистанционная загрузка │  │ 0 │    X    │                           ││");
  EXPECT_EQ(screen.row_text(kCommandRow),
            "││   c   │ROB=0000 0100 ROA=FFh  │  │Команда:                                 ││");
  EXPECT_EQ(screen.row_text(kRows), kBlankRow);
  for (int row = 1; row <= kRows; ++row) {
    for (int column = 1; column <= kColumns; ++column) {
      // The casts make a failure print numbers instead of characters.
      EXPECT_EQ(static_cast<int>(screen.cell(column, row).attr),
                static_cast<int>(in_field(column, row) ? kBlueOnGrey : kBlackOnGrey))
          << "at " << column << "," << row;
    }
  }
  EXPECT_EQ(screen.current_attribute(), kBlueOnGrey);
  // The two keys differ, so F1 here shows that the state holds the last one taken.
  EXPECT_EQ(rig.state.c, kKeyF1);
  EXPECT_EQ(rig.keyboard.reads, 2);
}

INSTANTIATE_TEST_SUITE_P(Screens, Instr,
                         testing::Values(Start{0, 1, "COM1"}, Start{1, 12, "COM2"},
                                         Start{0, 25, "COM1"}),
                         [](const testing::TestParamInfo<Start>& p) {
                           // gtest accepts only letters, digits and underscores here, and each
                           // name must be unique; the third case becomes COM1_from_row_25.
                           return std::string(p.param.port) + "_from_row_" +
                                  std::to_string(p.param.row);
                         });

// Keys typed ahead end the help screens in order; the one after them stays for
// the command input.
TEST(Screens, InstrTakesOneKeyPerHelpScreen) {
  FakeRig rig;
  rig.keyboard.press(kKeyF1);
  rig.keyboard.press(kKeyEsc);
  rig.keyboard.press(0x0635);
  instr(rig.services, rig.state, rig.fields);
  EXPECT_EQ(rig.state.c, kKeyEsc);
  EXPECT_EQ(rig.keyboard.reads, 2);
  // bioskey(1) looks at the waiting key without taking it; 0x0635 is the '5' of the main keys.
  EXPECT_EQ(rig.keyboard.bioskey(1), 0x0635);
}

// The reset covers 32 cells of each field and three cells around each bit
// mark, whatever colours and texts were there.
TEST(Screens, FieldResetEmptiesTheFieldsAndMarksEveryBit) {
  FakeRig rig;
  TextScreen& screen = rig.screen;
  screen.textbackground(kBlack);
  screen.textcolor(kLightCyan);
  const std::string long_text(kFieldWidth + 1, '#');  // also covers column 78
  for (int row : {kCommandRow, kHelpRow, kStatusRow, kInformationRow}) {
    screen.gotoxy(kFieldColumn, row);
    screen.cprintf("%s", long_text.c_str());
  }
  for (int n = 0; n < 8; ++n) {
    screen.gotoxy(kBitColumn - 1, bit_row(n));
    // Bit 3 gets "313": the middle digit lies in the mark's own cell, the outer two in the
    // neighbours that must become blank.
    screen.cprintf("%d%d%d", n, n % 2, n);
  }

  rig.fields.field_reset();

  for (int row : {kCommandRow, kHelpRow, kStatusRow, kInformationRow}) {
    for (int column = kFieldColumn; column < kFieldColumn + kFieldWidth; ++column) {
      EXPECT_EQ(screen.cell(column, row).ch, U' ') << "at " << column << "," << row;
      EXPECT_EQ(screen.cell(column, row).attr, kBlueOnGrey) << "at " << column << "," << row;
    }
    // The text was one cell longer than the field, so its last '#' must survive: the reset may not
    // reach past the field's end.
    EXPECT_EQ(screen.cell(kFieldColumn + kFieldWidth, row).ch, U'#') << "row " << row;
  }
  for (int n = 0; n < 8; ++n) {
    EXPECT_EQ(screen.cell(kBitColumn - 1, bit_row(n)).ch, U' ') << "bit " << n;
    EXPECT_EQ(screen.cell(kBitColumn, bit_row(n)).ch, U'X') << "bit " << n;
    EXPECT_EQ(screen.cell(kBitColumn + 1, bit_row(n)).ch, U' ') << "bit " << n;
    EXPECT_EQ(screen.cell(kBitColumn, bit_row(n)).attr, kBlueOnGrey) << "bit " << n;
  }
  EXPECT_EQ(screen.current_attribute(), kBlueOnGrey);
}

}  // namespace
}  // namespace vqr
