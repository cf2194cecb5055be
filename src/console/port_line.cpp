/*
 * Composes the port line and draws it without disturbing the rest of the screen. show_port_line
 * takes a fault first, then the modem lines, then the simulator's text, and otherwise writes
 * blanks. The text builders keep to kPortLineWidth characters, which the padding relies on.
 */
#include "console/port_line.h"

#include <optional>
#include <string_view>

#include "core/port_messages.h"
#include "core/utf8.h"

namespace vqr {
std::string port_display_name(const std::string& device) {
  constexpr std::string_view kDevices = "/dev/";
  // rfind from position 0 tests only the prefix: "/dev/ttyUSB0" gives "ttyUSB0".
  if (device.rfind(kDevices, 0) == 0) return device.substr(kDevices.size());
  if (const auto scheme = device.find("://"); scheme != std::string::npos) {
    return device.substr(scheme + 3);
  }
  return device;
}

std::string port_line_text(const PortProblem& problem) {
  if (problem.ok()) return {};
  const std::string fault = ": " + port_fault_screen_text(problem);
  const std::string name = port_display_name(problem.device);
  // With a fault of 30 characters, 12 remain: a 15-character name becomes "…" and its last 11.
  // With room for one character or less, the name is left out.
  const int room = kPortLineWidth - characters(fault);
  std::string line;
  if (characters(name) <= room) {
    line = name + fault;
  } else if (room > 1) {
    line = "…" + std::string(last_characters(name, room - 1)) + fault;
  } else {
    line = port_fault_screen_text(problem);  // no room for the name: the trouble alone
  }
  // Cuts a fault text that is too wide even alone.
  return std::string(first_characters(line, kPortLineWidth));
}

std::string simulated_controller_text(const std::string& replay) {
  if (replay.empty()) return "встроенный имитатор контроллера";
  const std::string lead = "имитатор по протоколу ";
  // Without a slash rfind returns npos, and npos + 1 wraps to 0, which takes the whole string.
  const std::string name = replay.substr(replay.rfind('/') + 1);
  const int room = kPortLineWidth - characters(lead);
  if (characters(name) <= room) return lead + name;
  return lead + "…" + std::string(last_characters(name, room - 1));
}

std::string modem_lines_text(const ModemLines& lines) {
  auto line = [](bool up, const char* name) { return (up ? "" : "-") + std::string(name); };
  return line(lines.dsr, "DSR") + " " + line(lines.cts, "CTS") + " " + line(lines.dcd, "DCD");
}

void show_port_line(TextScreen& screen, const PortState& port, const State& state) {
  // Saved because the fields are written in the current colours; both colours and cursor are put
  // back at the end.
  const unsigned char colours = screen.current_attribute();
  const int column = screen.wherex();
  const int row = screen.wherey();
  const PortProblem& problem = port.problem;
  std::string text = port_line_text(problem);
  const std::optional<ModemLines> lines = problem.ok() ? port.lines : std::nullopt;
  if (lines) {
    text = modem_lines_text(*lines);
  } else if (problem.ok() && state.simulated) {
    text = simulated_controller_text(state.replay);
  }
  // Blanks erase a longer earlier text. A text over the width would make the count negative, and
  // the cast would turn it into a huge size.
  text.append(static_cast<std::size_t>(kPortLineWidth - characters(text)), ' ');
  screen.textcolor(problem.ok() ? kBlack : kRed);
  screen.textbackground(kLightGrey);
  screen.gotoxy(kPortLineColumn, kPortLineRow);
  screen.cprintf("%s", text.c_str());
  screen.textcolor(foreground_of(colours));
  screen.textbackground(background_of(colours));
  screen.gotoxy(column, row);
}

}  // namespace vqr
