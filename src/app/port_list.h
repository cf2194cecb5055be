// --list: the serial ports of the machine, one paragraph each, with their
// /dev/serial/by-id names, the USB adapter's vendor, product and serial
// number, and whether another program holds the port.
//
// Whether a port is held is learnt by opening it for a moment (port_use),
// except on a console of the kernel: that is the machine's own line (a serial
// console, often with a login on it) and --list never opens it.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/serial_ports.h"
#include "platform/termios_port.h"

namespace vqr {

struct ListedPort {
  SerialPortInfo info;
  std::optional<PortProblem> use;  // kNone: free; none for a console, which is not opened
};

// The text --list prints: a paragraph per port, or a line that says there is
// none.
std::string port_list_text(const std::vector<ListedPort>& ports);

// Lists the machine's ports on standard output; the exit status (1 when udev
// cannot be asked, with the reason on standard error).
int list_ports();

}  // namespace vqr
