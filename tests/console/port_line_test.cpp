/*
 * Checks the one-line port message in two stages: port_line_text turns a PortProblem into words
 * that fit the line, and show_port_line puts the line on a screen already drawn by instr. The
 * screen tests change the fake serial port or the state, pass a fresh port_state to show_port_line
 * and read the cells back. Trouble comes first, then the simulator's name or the modem lines, and
 * otherwise the row is blank. Widths are counted in cells, because Cyrillic letters take two bytes
 * in UTF-8.
 */
#include "console/port_line.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "console/screens.h"
#include "fakes/fakes.h"

namespace vqr {
namespace {

// Characters (cells) of a UTF-8 text.
int cells_of(const std::string& utf8) {
  // Continuation bytes have the form 10xxxxxx, so masking with 0xC0 gives 0x80 and they are
  // skipped. "нет" is six bytes but counts as 3, and "…" is three bytes but counts as 1.
  int count = 0;
  for (char b : utf8) count += (static_cast<unsigned char>(b) & 0xC0) != 0x80;
  return count;
}

TEST(PortLineText, NamesTheDeviceAndItsTroubleWithinTheFreeCells) {
  // The last member of the problem is a group name, added in brackets for kNoAccess and left out
  // when empty. The error number does not appear in the expected lines.
  struct Case {
    PortProblem problem;
    const char* line;
  };
  // Too long for the line even without /dev/. The line has 42 cells; ": нет устройства" takes 16,
  // which leaves 26 for the name: the ellipsis and the last 25 characters. With the dialout text,
  // 30 cells are taken and only 12 remain.
  const std::string by_id = "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0";
  const Case cases[] = {
      {{PortFault::kNone, "/dev/ttyUSB0", 0, ""}, ""},
      {{PortFault::kNoDevice, "/dev/ttyUSB0", ENOENT, ""}, "ttyUSB0: нет устройства"},
      {{PortFault::kNoAccess, "/dev/ttyUSB0", EACCES, "dialout"},
       "ttyUSB0: нет доступа (группа dialout)"},
      {{PortFault::kNoAccess, "/dev/ttyUSB0", EACCES, ""}, "ttyUSB0: нет доступа"},
      {{PortFault::kNotSerial, "/dev/null", ENOTTY, ""}, "null: не последовательный порт"},
      {{PortFault::kBusy, "/dev/ttyUSB0", 0, ""}, "ttyUSB0: занят другой программой"},
      {{PortFault::kOpenFailed, "/dev/ttyACM1", EIO, ""}, "ttyACM1: не открывается"},
      {{PortFault::kSetupFailed, "/dev/ttyACM1", EIO, ""}, "ttyACM1: не настраивается"},
      {{PortFault::kVanished, "/dev/ttyUSB0", 0, ""}, "ttyUSB0: устройство отключено"},
      {{PortFault::kOtherDevice, "/dev/pts/3", 0, ""}, "pts/3: теперь другое устройство"},
      {{PortFault::kConnectionRefused, "rfc2217://bench7:4001", ECONNREFUSED, ""},
       "bench7:4001: соединение отклонено"},
      {{PortFault::kConnectionLost, "socket://bench7:4001", 0, ""},
       "bench7:4001: соединение потеряно"},
      // A path outside /dev is shown whole while it fits.
      {{PortFault::kNoDevice, "/tmp/line", ENOENT, ""}, "/tmp/line: нет устройства"},
      // A long one keeps its end, which tells such names apart.
      {{PortFault::kNoDevice, by_id, ENOENT, ""}, "…_UART_A50285BI-if00-port0: нет устройства"},
      {{PortFault::kNoAccess, by_id, EACCES, "dialout"},
       "…-if00-port0: нет доступа (группа dialout)"},
      // No room for the name at all: the trouble alone, cut to the line.
      {{PortFault::kNoAccess, "/dev/ttyUSB0", EACCES, "serial-adapters-of-the-test-bench"},
       "нет доступа (группа serial-adapters-of-the"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.problem.device);
    const std::string line = port_line_text(c.problem);
    EXPECT_EQ(line, c.line);
    // The limit is checked in cells, since size() would count the Cyrillic letters twice and
    // reject lines that fit.
    EXPECT_LE(cells_of(line), kPortLineWidth);
  }
  // The shortened name fills the line exactly.
  EXPECT_EQ(cells_of(port_line_text({PortFault::kNoDevice, by_id, ENOENT, ""})), kPortLineWidth);
}

// Starts with the full screen drawn, so the tests can tell whether show_port_line disturbs what
// surrounds its line.
class ShowPortLineTest : public ::testing::Test {
 protected:
  ShowPortLineTest() {
    // The keys are queued before instr is called, because it runs to its end inside this
    // constructor and no test code could press one meanwhile.
    rig_.keyboard.press(kKeyEnter);
    rig_.keyboard.press(kKeyEnter);
    instr(rig_.services, rig_.state, rig_.fields);
  }
  // Returns the full width with trailing blanks, so the expected texts are padded and leftovers of
  // an earlier message would be seen.
  std::string port_line() const {
    return rig_.screen.text(kPortLineColumn, kPortLineRow, kPortLineWidth);
  }
  FakeRig rig_;
};

TEST_F(ShowPortLineTest, WritesTheTroubleInRedAndLeavesCursorAndColoursAsTheyWere) {
  // Taken before the first message, as the picture the row must return to once the trouble is
  // over.
  const std::string row_before = rig_.screen.row_text(kPortLineRow);
  // The colour and cursor position are set to values that the port line itself does not use, so
  // that a failure to restore them shows below.
  rig_.screen.textcolor(kLightCyan);
  rig_.screen.gotoxy(kFieldColumn, kCommandRow);
  rig_.serial.trouble = {PortFault::kNoDevice, "/dev/ttyUSB0", ENOENT, ""};

  show_port_line(rig_.screen, port_state(rig_.serial), rig_.state);
  const std::string text = "ttyUSB0: нет устройства";
  // The text has 23 cells, so 19 blanks follow. The padding must be reckoned with cells_of, as the
  // byte length would give too few.
  EXPECT_EQ(port_line(), text + std::string(kPortLineWidth - cells_of(text), ' '));
  // The blanks after the text carry the red attribute too, not just the letters.
  for (int column = kPortLineColumn; column < kPortLineColumn + kPortLineWidth; ++column) {
    EXPECT_EQ(rig_.screen.cell(column, kPortLineRow).attr, attribute(kRed, kLightGrey)) << column;
  }
  // The frame around the line is untouched.
  EXPECT_EQ(rig_.screen.row_text(kPortLineRow).substr(0, kPortLineColumn - 1),
            row_before.substr(0, kPortLineColumn - 1));
  EXPECT_EQ(rig_.screen.text(kPortLineColumn + kPortLineWidth, kPortLineRow, 1), "│");
  EXPECT_EQ(rig_.screen.wherex(), kFieldColumn);
  EXPECT_EQ(rig_.screen.wherey(), kCommandRow);
  EXPECT_EQ(rig_.screen.current_attribute(), attribute(kLightCyan, kLightGrey));

  // A port that works again leaves the row as the screen has it.
  rig_.serial.trouble = {};
  show_port_line(rig_.screen, port_state(rig_.serial), rig_.state);
  EXPECT_EQ(rig_.screen.row_text(kPortLineRow), row_before);
}

TEST_F(ShowPortLineTest, AWorkingPortThatReportsModemLinesShowsThemInBlack) {
  const std::string row_before = rig_.screen.row_text(kPortLineRow);
  struct Case {
    ModemLines lines;
    const char* text;
  };
  // The lines come in the order DSR, CTS, DCD, and a minus marks one that is off: {false, true,
  // false} reads "-DSR CTS -DCD".
  for (const Case& c :
       {Case{{true, true, true}, "DSR CTS DCD"}, Case{{false, true, false}, "-DSR CTS -DCD"},
        Case{{false, false, false}, "-DSR -CTS -DCD"}}) {
    rig_.serial.modem = c.lines;
    show_port_line(rig_.screen, port_state(rig_.serial), rig_.state);
    EXPECT_EQ(port_line(), c.text + std::string(kPortLineWidth - cells_of(c.text), ' '));
    EXPECT_EQ(rig_.screen.cell(kPortLineColumn, kPortLineRow).attr, attribute(kBlack, kLightGrey));
  }
  // Trouble is told in place of the lines.
  rig_.serial.trouble = {PortFault::kVanished, "/dev/ttyUSB0", 0, ""};
  show_port_line(rig_.screen, port_state(rig_.serial), rig_.state);
  EXPECT_EQ(rig_.screen.text(kPortLineColumn, kPortLineRow, 29), "ttyUSB0: устройство отключено");
  // A port that reports none (a pty) leaves the row blank.
  rig_.serial.trouble = {};
  // With the trouble cleared, the modem lines have to go as well, or they would be shown again.
  rig_.serial.modem.reset();
  show_port_line(rig_.screen, port_state(rig_.serial), rig_.state);
  EXPECT_EQ(rig_.screen.row_text(kPortLineRow), row_before);
}

// The simulated controller is named where a real port shows nothing, in
// black; its trouble is told as any port's.
TEST_F(ShowPortLineTest, TheSimulatedControllerIsNamedWhileItsPortWorks) {
  struct Case {
    const char* replay;
    const char* text;
  };
  // An empty replay names the built-in simulator; otherwise the trace file is named without its
  // directories. In the last case the words before the name take 22 of the 42 cells, so the
  // ellipsis and 19 characters of the name fill the other 20.
  const Case cases[] = {
      {"", "встроенный имитатор контроллера"},
      {"/home/bench/traces/field.trace", "имитатор по протоколу field.trace"},
      {"traces/a-very-long-name-of-a-field-session.trace",
       "имитатор по протоколу …field-session.trace"},
  };
  rig_.state.simulated = true;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.replay);
    rig_.state.replay = c.replay;
    show_port_line(rig_.screen, port_state(rig_.serial), rig_.state);
    EXPECT_EQ(port_line(), c.text + std::string(kPortLineWidth - cells_of(c.text), ' '));
    EXPECT_EQ(rig_.screen.cell(kPortLineColumn, kPortLineRow).attr, attribute(kBlack, kLightGrey));
  }
  // The state still says simulated and still has a replay name, yet the trouble replaces both and
  // the colour turns from black to red.
  rig_.serial.trouble = {PortFault::kVanished, "/dev/pts/7", 0, ""};
  show_port_line(rig_.screen, port_state(rig_.serial), rig_.state);
  EXPECT_EQ(rig_.screen.text(kPortLineColumn, kPortLineRow, 27), "pts/7: устройство отключено");
  EXPECT_EQ(rig_.screen.cell(kPortLineColumn, kPortLineRow).attr, attribute(kRed, kLightGrey));
}

}  // namespace
}  // namespace vqr
