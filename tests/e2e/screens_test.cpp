// End-to-end tests of the operator console: the real program on an xterm-like
// terminal, with the simulated controller as its serial device.
#include <gtest/gtest.h>

#include <array>
#include <regex>
#include <string>
#include <string_view>
#include <vector>

#include "harness.h"

namespace vqr::e2e {
namespace {

// The screens as the operator must see them; "%1d" stands for a number the
// program fills in.
const std::array<std::string_view, 24> kDiagramScreen = {
    "┌───────────────────────────── Схема проверки ─────────────────────────────────┐",
    "│                                                                              │",
    "│                                                                              │",
    "│                                                                              │",
    "│                                                                              │",
    "│ ┌────────────────┐                                                           │",
    "│ │┌──────────────┐│                                                           │",
    "│ ││              ││                                                           │",
    "│ ││              ││                                                           │",
    "│ ││              ││                                                           │",
    "│ ││              ││                                                           │",
    "│ │└──────────────┘│                                           ┌─────────────┐ │",
    "│ └──┬─────────┬───┘                                           │  Удаленный  │ │",
    "│ ┌──┴─────────┴───┐COM%1d                                       │  контроллер │ │",
    "│┌┤   IBM PC/AT    ├───────────────────────────────────────────┤     VQR     │ │",
    "││└────────────────┘                                           └─────────────┘ │",
    "││┌┬┬┬┬┬┬┬┬┬┬┬┬┬┬┬┬┐                                                           │",
    "│└┼┼┼┼┼┼┼┼┼┼┼┼┼┼┼┼┼┤                                                           │",
    "│ ├┼┼┼┼┼┼┼┼┼┼┼┼┼┼┼┼┤                                                           │",
    "│ └┴┴┴┴┴┴┴┴┴┴┴┴┴┴┴┴┘                                                           │",
    "│                                                                              │",
    "│                                                                              │",
    "│                                                                              │",
    "└─────────────────── Для продолжения нажмите любую клавишу ────────────────────┘",
};

// On row 20 the "%1d" takes three cells in the literal but one on the screen, so that line is
// written two cells wider than its neighbours. With the number 5 filled in it is 80 cells again,
// and the right border lines up. Row 14 of the diagram is built the same way.
const std::array<std::string_view, 24> kProtocolScreen = {
    "┌───────────────────── Протокол обмена информацией ────────────────────────────┐",
    "│                                                                              │",
    "│ 1.Оператор вводит по запросу команду для контроллера.                        │",
    "│                                                                              │",
    "│ 2.Программа передает команду по COM порту контроллеру.                       │",
    "│                                                                              │",
    "│ 3.Формат посылки:┌──────┬──────┬──────┬──────┬──────┬───────┬──────┬──────┐  │",
    "│                  │  FF  │  LL  │  LH  │  I1  │  I2  │ . . . │  IN  │  KS  │  │",
    "│                  └начало┴──────┴──────┴──────┴──────┴───────┴──────┴конец─┘  │",
    "│                   FF     - маркер (1 байт)                                   │",
    "│                   LL     - мл.байт длины массива команд                      │",
    "│                   LH     - ст.байт длины массива команд                      │",
    "│                   I1...IN- массив команд                                     │",
    "│                   KS     - контр.сумма массива без учета переноса (1 байт)   │",
    "│                                                                              │",
    "│ 4.В течение 110мс ожидается статусный ответ модуля:FF,BS, где                │",
    "│    FF - маркер (1 байт)                                                      │",
    "│    BS - статусный байт (00-норма, 80-брак посылки,40-ошибка теста ОЗУ)       │",
    "│                                                                              │",
    "│ 5.Затем в течение %1dc ожидается информационный ответ модуля:FF,BI, где        │",
    "│    FF - маркер (1 байт)                                                      │",
    "│    BI - информационный байт                                                  │",
    "│                                                                              │",
    "└─────────────────── Для продолжения нажмите любую клавишу ────────────────────┘",
};

// The tests address this layout by number: bits 0 to 7 stand on rows 5 to 12, the command and help
// fields on rows 17 and 18, the status and information fields on rows 20 and 21. Moving a line
// here means moving the matching place constants and the literal row numbers in the tests.
const std::array<std::string_view, 24> kMainScreen = {
    "┌──────────────── Программа тестирования контроллера VQR ──────────────────────┐",
    "│┌───────┬─ К О М А Н Д Ы ───────┐  ┌───┬─── П Р И Н Я Т Ы Й   Б А Й Т ───────┐│",
    "││Команда│    Назначение         │  │Бит│Состояние│       Назначение          ││",
    "│├───────┼───────────────────────┤  ├───┼─────────┼───────────────────────────┤│",
    "││   0   │Дистанционная загрузка │  │ 0 │    -    │                           ││",
    "││   1   │ROA=1111 1110 ROB=FFh  │  │ 1 │    -    │                           ││",
    "││   2   │ROA=1111 1101 ROB=FFh  │  │ 2 │    -    │                           ││",
    "││   3   │ROA=1111 1011 ROB=FFh  │  │ 3 │    -    │                           ││",
    "││   4   │ROA=1111 0111 ROB=FFh  │  │ 4 │    -    │                           ││",
    "││   5   │ROA=1110 1111 ROB=FFh  │  │ 5 │    -    │                           ││",
    "││   6   │ROA=1101 1111 ROB=FFh  │  │ 6 │    -    │                           ││",
    "││   7   │ROA=1011 1111 ROB=FFh  │  │ 7 │    -    │                           ││",
    "││   8   │ROA=0111 1111 ROB=FFh  │  └───┴─────────┴───────────────────────────┘│",
    "││   9   │резерв                 │   Активный логический уровень = 0           │",
    "││   a   │ROB=0000 0001 ROA=FFh  │                                             │",
    "││   b   │ROB=0000 0010 ROA=FFh  │  ┌─────────────────────────────────────────┐│",
    "││   c   │ROB=0000 0100 ROA=FFh  │  │Команда:                                 ││",
    "││   d   │ROB=0000 1000 ROA=FFh  │  │Помощь :                                 ││",
    "││   e   │ROB=0001 0000 ROA=FFh  │  ├─────────────────────────────────────────┤│",
    "││   f   │ROB=0010 0000 ROA=FFh  │  │Статус :                                 ││",
    "││   g   │ROB=0100 0000 ROA=FFh  │  │Информ.:                                 ││",
    "││   h   │ROB=1000 0000 ROA=FFh  │  └─────────────────────────────────────────┘│",
    "│└───────┴───────────────────────┘                                             │",
    "└──────────────────────── Esc-Выход из программы ──────────────── F1-Помощь ───┘",
};

// The five lines of the usage report, each on a row of its own.
const std::array<std::string_view, 5> kUsage = {
    "Программа тестирования удаленного контроллера", "   формат запуска:test_vqr.exe n",
    "   где n = 1 или 2 (номер COM порта)",          "Номер COM порта должен быть 1 или 2",
    "Нажмите любую клавишу для выхода...",
};

using place::kBitColumn;
using place::kClockColumn;
using place::kClockRow;
using place::kClockWidth;
using place::kFieldColumn;
using place::kFieldRows;
using place::kFieldWidth;
using place::kFirstBitRow;

// One string per screen cell (code point).
std::vector<std::string> cells_of(std::string_view utf8) {
  // The text must be valid UTF-8 that starts on a character boundary, since the lead byte alone
  // decides the length and continuation bytes are not checked.
  std::vector<std::string> cells;
  for (std::size_t i = 0; i < utf8.size();) {
    const auto lead = static_cast<unsigned char>(utf8[i]);
    // The lead byte gives the sequence length: "C" is below 0x80 and takes one byte, a Cyrillic
    // letter starting with 0xD0 takes two, and a frame character such as "│" (0xE2 0x94 0x82)
    // takes three.
    const std::size_t n = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    cells.emplace_back(utf8.substr(i, n));
    i += n;
  }
  return cells;
}

// Cells `col`..`col + width - 1` (1-based) of a row.
std::string cells_at(const Terminal& term, int row, int col, int width) {
  // Splitting into cells first is what makes column numbers usable: the rows mix one-, two- and
  // three-byte characters, so a byte offset would not match a column.
  const std::vector<std::string> cells = cells_of(term.row(row));
  std::string text;
  // Columns count from 1 and the vector from 0. A range that runs past the end of the row makes
  // at() throw instead of reading beyond it.
  for (int c = col; c < col + width; ++c) text += cells.at(c - 1);
  return text;
}

// Replaces the first "%1d" with the decimal number and returns a line without the marker
// unchanged. A one-digit number shortens the text by two cells, which the templates allow for; a
// two-digit number would push the right border out by one.
std::string with_number(std::string_view line, int n) {
  std::string text(line);
  if (const auto at = text.find("%1d"); at != std::string::npos) {
    text.replace(at, 3, std::to_string(n));
  }
  return text;
}

// The screen's rows as the operator sees them: the numbered line filled in.
std::vector<std::string> filled(const std::array<std::string_view, 24>& lines, int line,
                                int number) {
  std::vector<std::string> rows(lines.begin(), lines.end());
  // The line number counts from 1, as on the screen, and must lie within 1 to 24; it is not
  // checked here.
  rows[line - 1] = with_number(rows[line - 1], number);
  return rows;
}

// The main screen right after the field reset: every bit marked X.
std::vector<std::string> main_screen_reset() {
  std::vector<std::string> rows(kMainScreen.begin(), kMainScreen.end());
  for (int n = 0; n < 8; ++n) {
    // The row is taken apart into cells and joined again because the mark's column is a cell
    // number, while the border characters before it take three bytes each. The "-" of the template
    // becomes "X".
    std::vector<std::string> cells = cells_of(rows[kFirstBitRow + n - 1]);
    cells[kBitColumn - 1] = "X";
    std::string row;
    for (const auto& cell : cells) row += cell;
    rows[kFirstBitRow + n - 1] = row;
  }
  return rows;
}

// The parentheses matter: they ask for kFieldWidth copies of a space, whereas braces would be read
// as a list of characters.
const std::string kBlankField(kFieldWidth, ' ');

// Tells which cells of the main screen the program writes in the field colour. A field covers
// kFieldWidth cells from kFieldColumn, with the end column excluded; the bit marks are one cell
// wide on eight successive rows.
bool is_field_cell(int row, int col) {
  for (int r : kFieldRows) {
    if (row == r && col >= kFieldColumn && col < kFieldColumn + kFieldWidth) return true;
  }
  return col == kBitColumn && row >= kFirstBitRow && row < kFirstBitRow + 8;
}

// Row 23 of `want` with the clock's cells taken from the terminal, if they
// have the clock's shape.
std::string with_clock_of(const Terminal& term, const std::string& want) {
  const std::string clock = cells_at(term, kClockRow, kClockColumn, kClockWidth);
  // The hour is padded with a space, so " 9:05:07" fits and "09:05:07" does not. The label with
  // its space is seven cells and the time eight, so the pattern needs a clock of 15 cells.
  if (!std::regex_match(clock, std::regex("Время: [ 12][0-9]:[0-5][0-9]:[0-5][0-9]"))) {
    return want;
  }
  std::vector<std::string> cells = cells_of(want);
  const std::vector<std::string> clock_cells = cells_of(clock);
  // The clock's cells alone are borrowed from the terminal; the rest of the row still comes from
  // the template and is compared strictly.
  for (int i = 0; i < kClockWidth; ++i) cells[kClockColumn - 1 + i] = clock_cells[i];
  std::string row;
  for (const auto& cell : cells) row += cell;
  return row;
}

// Whether rows 1..24 hold `expected` cell for cell (and row 25, if there is
// one, is blank); on the main screen the clock's cells are matched by their
// shape, since the time moves.
bool screen_is(const Terminal& term, const std::vector<std::string>& expected, bool with_clock) {
  // Answers with a plain bool and records no test failure, because it is polled while the screen
  // is still being drawn and early mismatches are normal.
  for (int r = 1; r <= 24; ++r) {
    const std::string want =
        with_clock && r == kClockRow ? with_clock_of(term, expected[r - 1]) : expected[r - 1];
    if (term.row(r) != want) return false;
  }
  // A 24-row terminal has no row 25 to look at, so the check is skipped there; on a taller one the
  // row must be 80 spaces.
  return term.rows() < 25 || term.row(25) == std::string(80, ' ');
}

// The same as expectations, row by row, to show what differs; only called
// once the screen has failed to match.
void expect_screen(const Terminal& term, const std::vector<std::string>& expected,
                   bool with_clock) {
  for (int r = 1; r <= 24; ++r) {
    const std::string want =
        with_clock && r == kClockRow ? with_clock_of(term, expected[r - 1]) : expected[r - 1];
    EXPECT_EQ(term.row(r), want) << "row " << r;
  }
  if (term.rows() >= 25) {
    EXPECT_EQ(term.row(25), std::string(80, ' '));
  }
  // Fails the test unconditionally, even if the last cells arrived after the wait gave up and the
  // rows above now compare equal. The dump shows the whole terminal.
  ADD_FAILURE() << term.dump();
}

// Every cell on light grey; every character black, except on the main
// screen the fields and the bit column, blue.
void expect_colours(const Terminal& term, bool main_screen) {
  // Mismatches are counted over the whole screen, but the first five alone are reported in detail,
  // so a wrongly coloured screen does not produce up to 2000 messages.
  int wrong = 0;
  for (int r = 1; r <= std::min(term.rows(), 25); ++r) {
    const std::vector<std::string> cells = cells_of(term.row(r));
    for (int c = 1; c <= 80; ++c) {
      const bool field = main_screen && is_field_cell(r, c);
      const int fg = field ? colour::kBlue : colour::kBlack;
      // The background is checked in all cells, the foreground just where a character is visible:
      // the foreground colour of a space cannot be seen, and the program is free to leave it as it
      // is.
      if (term.bg(r, c) != colour::kLightGrey || (cells[c - 1] != " " && term.fg(r, c) != fg)) {
        if (++wrong <= 5) {
          ADD_FAILURE() << "row " << r << " column " << c << " '" << cells[c - 1] << "': fg "
                        << term.fg(r, c) << " bg " << term.bg(r, c) << ", want fg " << fg << " bg "
                        << colour::kLightGrey;
        }
      }
    }
  }
  EXPECT_EQ(wrong, 0);
}

// The program on a terminal of `rows` rows, its serial device the simulated
// controller.
class Console {
 public:
  // Calls options() while the object is still being built. That works because options() touches no
  // member but line_, which is declared, and so constructed, before term_.
  explicit Console(std::vector<std::string> args = {}, int rows = 25)
      : term_(options(std::move(args), rows)), session_(term_, line_) {}

  Terminal& term() { return term_; }
  SimLine& line() { return line_; }

  bool wait_for(const std::function<bool()>& done) { return session_.wait_for(done); }
  bool wait_exit() {
    // The exit status is an optional that stays empty while the program runs, so having a value is
    // the sign that it has ended, whatever the status is.
    return wait_for([this] { return term_.exit_status().has_value(); });
  }
  // Sends the whole byte string in one call. This matters for keys that are escape sequences:
  // their bytes belong together, and a lone ESC means something else to the program.
  void key(std::string_view bytes) { term_.send(bytes); }

  // Waits until the whole screen shows `expected`; reports what differs if
  // it never does.
  bool wait_screen(const std::vector<std::string>& expected, bool with_clock) {
    // Polls with the silent comparison first and runs the reporting one after the wait has failed,
    // so a screen that comes up late but correct leaves no failures behind.
    if (wait_for([&] { return screen_is(term_, expected, with_clock); })) return true;
    expect_screen(term_, expected, with_clock);
    return false;
  }
  // The port number is filled in on row 14, next to "COM", so waiting for this screen also checks
  // which port the program has chosen.
  bool wait_diagram(int port = 1) { return wait_screen(filled(kDiagramScreen, 14, port), false); }
  // Row 20 names the wait for the information reply; the screen must give it as 5 seconds.
  bool wait_protocol() { return wait_screen(filled(kProtocolScreen, 20, 5), false); }
  // The main screen with its fields reset and the clock running.
  bool wait_main() { return wait_screen(main_screen_reset(), true); }
  // From the start through both help screens to the main screen.
  bool reach_main(int port = 1) {
    // Each key is sent after its screen is complete, so a failure names the screen that did not
    // come up. The false result is passed on for the caller's ASSERT_TRUE to stop the test.
    if (!wait_diagram(port)) return false;
    key(" ");
    if (!wait_protocol()) return false;
    key(" ");
    return wait_main();
  }

  std::string field(int row) const { return cells_at(term_, row, kFieldColumn, kFieldWidth); }
  std::string bits() const {
    std::string marks;
    // Bit 0 is on the top row, so it is the first mark of the string: after a reset the result is
    // "XXXXXXXX", and a change of bit 0 would show at index 0.
    for (int n = 0; n < 8; ++n) marks += cells_at(term_, kFirstBitRow + n, kBitColumn, 1);
    return marks;
  }

 private:
  TerminalOptions options(std::vector<std::string> args, int rows) {
    TerminalOptions o;
    o.args = std::move(args);
    // The device option follows the test's own arguments, so a port number given by a test stays
    // the first argument of the program.
    o.args.insert(o.args.end(), {"--device", line_.path()});
    o.rows = rows;
    return o;
  }

  // The order of these three members is a rule, not a matter of taste: the terminal needs the path
  // of the line to start the program, and the session is given both. Destruction runs the other
  // way, so the session goes first and the line last.
  SimLine line_;
  Terminal term_;
  Session session_;
};

// Runs the whole start sequence anew for each form of the port argument: with no argument the port
// is 1, and " 2x" counts as 2, so leading blanks and text after the digit are accepted.
TEST(ScreensTest, StartShowsTheDiagramTheProtocolAndTheMainScreenInTheirColours) {
  struct Case {
    std::vector<std::string> args;
    int port;
  };
  for (const Case& c : {Case{{}, 1}, Case{{"1"}, 1}, Case{{"2"}, 2}, Case{{" 2x"}, 2}}) {
    SCOPED_TRACE("port " + std::to_string(c.port) +
                 (c.args.empty() ? "" : " from '" + c.args[0] + "'"));
    Console console(c.args);
    // Checked before any screen, so that a program that could not be started is reported as such
    // and not as a diagram that never appeared.
    ASSERT_TRUE(console.term().error().empty()) << console.term().error();

    ASSERT_TRUE(console.wait_diagram(c.port));
    expect_colours(console.term(), false);
    EXPECT_FALSE(console.term().cursor_visible());

    console.key("x");
    ASSERT_TRUE(console.wait_protocol());
    expect_colours(console.term(), false);

    console.key("x");
    ASSERT_TRUE(console.wait_main());
    expect_colours(console.term(), true);
    EXPECT_FALSE(console.term().cursor_visible());
    // The keys that left the help screens are "x", which is no command on the main screen; a bell
    // here would mean that one of them had been carried over and judged there.
    EXPECT_EQ(console.term().bells(), 0);
    EXPECT_TRUE(console.term().running());
  }
}

// On the main screen Esc ends the program and F1 opens the help. Here both must act like any other
// key: each moves one screen forward and is used up by doing so.
TEST(ScreensTest, EscAndF1OnAHelpScreenOnlyMoveOn) {
  Console console;
  ASSERT_TRUE(console.wait_diagram());
  console.key(keys::kEsc);
  ASSERT_TRUE(console.wait_protocol());
  console.key(keys::kF1);
  ASSERT_TRUE(console.wait_main());
  EXPECT_TRUE(console.term().running());
  // Row 17 is the command field; still blank, it shows that neither key was also taken as a
  // command.
  EXPECT_EQ(console.field(17), kBlankField);
}

TEST(ScreensTest, KeyThatIsNoCommandGivesTheInvalidCommandReportWithABell) {
  Console console;
  ASSERT_TRUE(console.reach_main());
  for (int row : kFieldRows) EXPECT_EQ(console.field(row), kBlankField) << "row " << row;

  // The table sits close to the valid keys: "A" beside the command "a", "i" just after the last
  // command "h", and the keypad 0 beside the ordinary "0". The cursor key comes in both forms that
  // a terminal may send.
  const std::vector<std::pair<const char*, std::string_view>> invalid = {
      {"capital A", "A"},
      {"Enter", keys::kEnter},
      {"letter i", "i"},
      {"letter z", "z"},
      {"keypad 0", keys::kKeypad0},
      {"F2", keys::kF2},
      {"arrow up", keys::kUp},
      {"arrow up, application mode", keys::kUpApplication},
      {"arrow left", keys::kLeft},
      {"space", " "},
  };
  // The bell count runs on over all keys. It is the sign that the current key has been handled,
  // because the report text looks the same after each of them and would already be there from the
  // one before.
  int bells = 0;
  for (const auto& [name, bytes] : invalid) {
    SCOPED_TRACE(name);
    console.key(bytes);
    ++bells;
    ASSERT_TRUE(console.wait_for([&] { return console.term().bells() == bells; }))
        << console.term().dump();
    ASSERT_TRUE(console.wait_for([&] {
      // The report is 32 characters long and is compared with the whole field, so it must fill the
      // field exactly.
      return console.field(18) == "Неверная команда, вводите снова.";
    })) << console.term().dump();
    // The command field shows "?" in place of the key, followed by blanks, so nothing of a
    // multi-byte key such as an arrow may appear there.
    EXPECT_EQ(console.field(17), "?" + std::string(kFieldWidth - 1, ' '));
    EXPECT_EQ(console.field(20), kBlankField);
    EXPECT_EQ(console.field(21), kBlankField);
    // No command was sent and no reply came, so the bits must keep the marks of the reset.
    EXPECT_EQ(console.bits(), "XXXXXXXX");
    EXPECT_TRUE(console.term().running());
  }
  // The report is written in the field colours.
  EXPECT_EQ(console.term().fg(17, kFieldColumn), colour::kBlue);
  EXPECT_EQ(console.term().bg(17, kFieldColumn), colour::kLightGrey);
  EXPECT_EQ(console.term().fg(18, kFieldColumn + 5), colour::kBlue);
  EXPECT_EQ(console.term().bg(18, kFieldColumn + 5), colour::kLightGrey);
  expect_colours(console.term(), true);
  EXPECT_TRUE(console.line().controller().received().empty()) << "nothing went to the line";
}

TEST(ScreensTest, F1ShowsBothHelpScreensAgainAndAFreshMainScreen) {
  Console console({"2"});
  ASSERT_TRUE(console.reach_main(2));
  // Leaves "?" and the report in the fields before the help is opened. Without this the fresh main
  // screen at the end would prove nothing, as the fields would have been blank all along.
  console.key("Z");
  ASSERT_TRUE(console.wait_for([&] { return console.term().bells() == 1; }));
  ASSERT_TRUE(console.wait_for([&] { return console.field(17)[0] == '?'; }));

  console.key(keys::kF1);
  ASSERT_TRUE(console.wait_diagram(2));
  expect_colours(console.term(), false);
  console.key("x");
  ASSERT_TRUE(console.wait_protocol());
  console.key("x");
  ASSERT_TRUE(console.wait_main());
  expect_colours(console.term(), true);
  // Still the one bell of the "Z": neither F1 nor the keys that left the help screens may ring.
  EXPECT_EQ(console.term().bells(), 1);
}

// rxvt, PuTTY and xterm with metaSendsEscape send Alt+Up as ESC ESC [ A: one
// key that is no command, not the Esc that ends the program.
TEST(ScreensTest, AltWithACursorKeyIsAnInvalidCommandNotEsc) {
  Console console;
  ASSERT_TRUE(console.reach_main());
  // If the first ESC were taken as the Esc key, the program would end and the bell awaited next
  // would never ring.
  console.key("\x1b\x1b[A");
  ASSERT_TRUE(console.wait_for([&] { return console.term().bells() == 1; }))
      << console.term().dump();
  ASSERT_TRUE(console.wait_for([&] {
    return console.field(18) == "Неверная команда, вводите снова.";
  })) << console.term().dump();
  EXPECT_TRUE(console.term().running());
}

// A sequence longer than the key decoder keeps (a terminal's reply to a
// query, garbage on the input) is one key that is no command: none of its
// digits sends a command.
TEST(ScreensTest, LongEscapeSequenceIsOneInvalidCommand) {
  Console console;
  ASSERT_TRUE(console.reach_main());
  // Both sequences are full of command keys: "1" and other digits, and the final "c" of the second
  // one. Any part that leaked out of the decoder as a key of its own could reach the controller,
  // which the last check of the test would see.
  console.key("\x1b[" + std::string(40, '1') + "~");
  console.key("\x1b[?64;1;2;6;9;15;16;17;18;21;22;28c");
  // An ordinary invalid key after the two sequences shows that the decoder has found the end of
  // each and reads normally again. The three inputs must give exactly three bells.
  console.key("Z");
  ASSERT_TRUE(console.wait_for([&] { return console.term().bells() == 3; }))
      << console.term().dump();
  ASSERT_TRUE(console.wait_for([&] {
    return console.field(18) == "Неверная команда, вводите снова.";
  })) << console.term().dump();
  EXPECT_TRUE(console.term().running());
  EXPECT_TRUE(console.line().controller().received().empty()) << "nothing went to the line";
}

TEST(ScreensTest, EscEndsTheProgramAndGivesTheTerminalBack) {
  Console console;
  ASSERT_TRUE(console.reach_main());
  console.key(keys::kEsc);
  ASSERT_TRUE(console.wait_exit()) << console.term().dump();
  EXPECT_EQ(console.term().exit_status(), 0);

  const termios before = console.term().termios_before();
  const termios after = console.term().termios_now();
  // Just the mode bits that a full-screen program typically changes are compared, before the start
  // and after the end: echo, line editing, signal keys and extended input here, then carriage
  // return and flow control, then output processing.
  EXPECT_EQ(after.c_lflag & (ECHO | ICANON | ISIG | IEXTEN),
            before.c_lflag & (ECHO | ICANON | ISIG | IEXTEN));
  EXPECT_EQ(after.c_iflag & (ICRNL | IXON), before.c_iflag & (ICRNL | IXON));
  EXPECT_EQ(after.c_oflag & (OPOST | ONLCR), before.c_oflag & (OPOST | ONLCR));
  EXPECT_TRUE(console.term().cursor_visible());
  // After a normal end all rows must be blank, row 1 included.
  for (int r = 1; r <= console.term().rows(); ++r) {
    EXPECT_EQ(console.term().row(r), std::string(80, ' ')) << "row " << r << " not cleared\n"
                                                           << console.term().dump();
  }
}

// The keys with which the terminal signals the program end it as Esc does not:
// with 128 + the signal, but with the terminal given back all the same.
TEST(ScreensTest, SignalKeysEndTheProgramWithTheTerminalGivenBack) {
  // SIGINT is 2 and SIGQUIT is 3, hence 130 and 131. The byte 0x1c is Ctrl+\, the usual quit
  // character.
  const std::pair<std::string_view, int> cases[] = {{keys::kCtrlC, 130}, {"\x1c", 131}};
  for (const auto& [key, status] : cases) {
    SCOPED_TRACE(status);
    Console console;
    ASSERT_TRUE(console.reach_main());
    console.key(key);
    ASSERT_TRUE(console.wait_exit()) << console.term().dump();
    EXPECT_EQ(console.term().exit_status(), status);
    const termios before = console.term().termios_before();
    const termios after = console.term().termios_now();
    EXPECT_EQ(after.c_lflag & (ECHO | ICANON | ISIG), before.c_lflag & (ECHO | ICANON | ISIG));
    EXPECT_TRUE(console.term().cursor_visible());
    const std::string& output = console.term().output();
    EXPECT_GT(output.rfind("\x1b[?1049l"), output.rfind("\x1b[?1049h")) << "still on the screens";
  }
}

TEST(ScreensTest, TerminalThatCannotShowTheScreensIsRefused) {
  const std::pair<std::string, std::string> cases[] = {
      {"no-such-terminal", "unknown terminal type"},
      {"dumb", "the terminal cannot place the cursor"},
  };
  for (const auto& [type, reason] : cases) {
    SCOPED_TRACE(type);
    // Built by hand instead of through Console, which has no way to set the environment. The same
    // order applies: the line first, because its path goes into the arguments, then the terminal,
    // then the session.
    SimLine line;
    TerminalOptions options;
    options.args = {"--device", line.path()};
    options.env = {{"TERM", type}};
    Terminal term(options);
    Session session(term, line);
    // No key is sent: unlike the usage report, the refusal must end the program by itself.
    ASSERT_TRUE(session.wait_for([&] { return term.exit_status().has_value(); })) << term.dump();
    EXPECT_EQ(term.exit_status(), 1);
    // The raw output is searched, not a screen row: with "no-such-terminal" the message is 81
    // characters and with "dumb" 84, so neither fits on a row of 80 cells.
    EXPECT_NE(
        term.output().find("test_vqr: cannot use this terminal (TERM=" + type + "): " + reason),
        std::string::npos)
        << term.output();
    EXPECT_TRUE(line.controller().received().empty());
  }
}

TEST(ScreensTest, BadPortArgumentGivesTheUsageReportAndStatusOneAfterAKey) {
  // Besides numbers out of range and plain text, the list has the empty argument, which must not
  // count as no argument and so as port 1, and "-1", which starts like an option.
  for (const char* arg : {"0", "3", "abc", "", "-1"}) {
    SCOPED_TRACE(std::string("argument '") + arg + "'");
    Console console({arg});
    // Waits for the last line of the report, so the four lines above it can be compared at once
    // without waits of their own.
    ASSERT_TRUE(console.wait_for([&] { return console.term().shows(kUsage[4]); }))
        << console.term().dump();
    // The prompt stays above; each text starts on a new row.
    EXPECT_EQ(console.term().row(1).rfind("$ test_vqr", 0), 0u);
    for (int i = 0; i < 5; ++i) {
      const std::string row = console.term().row(3 + i);
      // The padding is counted in cells, not bytes. The first line has 45 cells and so needs 35
      // spaces, but it takes 87 bytes; subtracting that from 80 would wrap round to a huge
      // unsigned count.
      EXPECT_EQ(row, std::string(kUsage[i]) + std::string(80 - cells_of(kUsage[i]).size(), ' '))
          << console.term().dump();
    }
    EXPECT_TRUE(console.term().running()) << "the report waits for a key";

    console.key("x");
    ASSERT_TRUE(console.wait_exit()) << console.term().dump();
    // Any ordinary key ends the program with status 1; Ctrl+C at the same point gives 130, as the
    // next test shows.
    EXPECT_EQ(console.term().exit_status(), 1);
    EXPECT_EQ(console.term().termios_now().c_lflag & (ECHO | ICANON),
              console.term().termios_before().c_lflag & (ECHO | ICANON));
    EXPECT_FALSE(console.term().shows("Схема проверки"));
    EXPECT_TRUE(console.line().controller().received().empty());
  }
}

TEST(ScreensTest, CtrlCDuringTheUsageWaitGivesTheTerminalBack) {
  Console console({"3"});
  ASSERT_TRUE(console.wait_for([&] { return console.term().shows(kUsage[4]); }))
      << console.term().dump();
  // The usage wait comes before any screen is drawn, so restoring the terminal on a signal has to
  // work at this early stage too.
  console.key(keys::kCtrlC);
  ASSERT_TRUE(console.wait_exit()) << console.term().dump();
  EXPECT_EQ(console.term().exit_status(), 130);
  EXPECT_EQ(console.term().termios_now().c_lflag & (ECHO | ICANON),
            console.term().termios_before().c_lflag & (ECHO | ICANON));
}

// A second of the clock costs the terminal its changed cells and the cursor
// move to them: no colour codes, as the clock is in the screen's colours.
TEST(ScreensTest, TheClockWritesOnlyItsChangedCells) {
  Console console;
  ASSERT_TRUE(console.reach_main());
  const Terminal& term = console.term();
  auto clock = [&] { return cells_at(term, kClockRow, kClockColumn, kClockWidth); };
  // Two changes of the seconds' units alone: the first leaves the cursor
  // wherever the start-up left it, the second finds it after the clock.
  int measured = 0;
  // Four changes are enough for two usable ones: the units carry into the tens once in ten
  // seconds, so of four successive seconds at most one is lost to a carry.
  for (int changes = 0; changes < 4 && measured < 2; ++changes) {
    const std::string before = clock();
    // The output length is noted right after the clock is read, so what follows this offset is
    // what the next change wrote.
    const std::size_t written = term.output().size();
    ASSERT_TRUE(console.wait_for([&] { return clock() != before; })) << term.dump();
    const std::string after = clock();
    // Compares all but the last digit. From 12:00:08 to 12:00:09 just the units differ and the
    // change counts; from 12:00:09 to 12:00:10 the tens differ too, more cells are written, and
    // the change is passed over.
    if (before.substr(0, before.size() - 1) != after.substr(0, after.size() - 1)) continue;
    if (++measured == 1) continue;
    const std::string update = term.output().substr(written);
    // Four bytes leave room for the digit and a short step back, but not for a full cursor
    // address: ESC [ row ; column H with two-digit numbers takes eight bytes by itself.
    EXPECT_LE(update.size(), 4u) << "one cell and its cursor move";
    EXPECT_EQ(update.find('\x1b'), std::string::npos) << "no colour or cursor codes";
  }
  // The loop can also run out of changes, in which case the size checks would never have been
  // made; this keeps such a run from passing.
  EXPECT_EQ(measured, 2);
  expect_colours(term, true);
}

TEST(ScreensTest, WorksOnAnEightyByTwentyFourTerminal) {
  // The screens are 24 rows high, so they fill this terminal to its last row, and a stray newline
  // at the bottom would scroll the picture. The tests above run with 25 rows, where that could go
  // unnoticed.
  Console console({}, 24);
  ASSERT_TRUE(console.wait_diagram());
  console.key("x");
  ASSERT_TRUE(console.wait_protocol());
  console.key("x");
  ASSERT_TRUE(console.wait_main());
  expect_colours(console.term(), true);

  // After the screens themselves, an invalid key and Esc check that writing the fields and leaving
  // the program work at this height too.
  console.key("q");
  ASSERT_TRUE(console.wait_for([&] { return console.term().bells() == 1; }));
  ASSERT_TRUE(console.wait_for([&] {
    return console.field(18) == "Неверная команда, вводите снова.";
  })) << console.term().dump();
  console.key(keys::kEsc);
  ASSERT_TRUE(console.wait_exit()) << console.term().dump();
  EXPECT_EQ(console.term().exit_status(), 0);
}

}  // namespace
}  // namespace vqr::e2e
