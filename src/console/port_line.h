// The port line of the main screen: the free cells of row 15 under "Активный
// логический уровень = 0" (columns 38 to 79, left-aligned with that text) name
// the device and what is wrong with it, "ttyUSB0: нет доступа (группа
// dialout)". While the port works they show the modem lines of a port that
// reports them (a UART, a USB adapter: "DSR CTS -DCD"); for one that does not
// they say that the controller is the built-in simulated one where it is, and
// stay blank otherwise (a pty, a port on the network). Nothing else of the screen
// changes for it: the fields, the colours and the cursor are as they were.
#pragma once

#include <string>

#include "core/port_problem.h"
#include "core/serial_port.h"
#include "core/state.h"
#include "core/text_screen.h"

namespace vqr {

inline constexpr int kPortLineColumn = 38;
inline constexpr int kPortLineRow = 15;
inline constexpr int kPortLineWidth = 42;

// The device as the line names it: without "/dev/" or a "scheme://" prefix.
std::string port_display_name(const std::string& device);
// The line's text, at most kPortLineWidth characters (a long device name is
// shortened to its end behind "…"); empty for a port that works.
std::string port_line_text(const PortProblem& problem);
// The modem lines as the port line shows them: DSR, CTS and DCD in that
// order, a line that is down behind a minus, as stty writes a flag that is off.
std::string modem_lines_text(const ModemLines& lines);
// What the line says of the simulated controller: "встроенный имитатор
// контроллера", or with a trace to replay "имитатор по протоколу NAME", NAME
// the trace's file name (shortened to its end behind "…" where it is long).
std::string simulated_controller_text(const std::string& replay);
// Writes the line for the port's state on `screen`, on light grey: the
// trouble in red, the modem lines of a port that works or the simulated
// controller of `state` in black.
void show_port_line(TextScreen& screen, const PortState& port, const State& state);

}  // namespace vqr
