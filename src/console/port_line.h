// The port line of the main screen: the free cells of row 15 under "Активный
// логический уровень = 0" (columns 38 to 79, left-aligned with that text) name
// the device and what is wrong with it, "ttyUSB0: нет доступа (группа
// dialout)", and stay blank while the port works. Nothing else of the screen
// changes for it: the fields, the colours and the cursor are as they were.
#pragma once

#include <string>

#include "core/port_problem.h"
#include "core/serial_port.h"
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
// Writes the line for the port's present state on `screen`, in red on light grey.
void show_port_line(TextScreen& screen, const SerialPort& port);

}  // namespace vqr
