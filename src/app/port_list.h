// The machine's serial ports as the program looks at them without opening
// one: --list, and the check that the port's default device is no console.
//
// --list: the serial ports of the machine, one paragraph each, with their
// /dev/serial/by-id names, the USB adapter's vendor, product and serial
// number, and whether another program holds the port.
//
// Nothing is opened to learn it (an open raises DTR and RTS): the holders are
// the processes that the user may see with the port open or locked, and the
// live UUCP lock files (port_use). The kernel's console is named as such.
#pragma once

#include <string>
#include <vector>

#include "app/command_line.h"
#include "platform/port_use.h"
#include "platform/serial_ports.h"
#include "platform/system_paths.h"

namespace vqr {

struct ListedPort {
  SerialPortInfo info;
  PortUse use;
};

// The text --list prints: a paragraph per port, or a line that says there is
// none.
std::string port_list_text(const std::vector<ListedPort>& ports);

// The machine's ports as `paths` show them.
bool listed_ports(const SystemPaths& paths, std::vector<ListedPort>& ports, int& error);

// Why the run must not use its port, empty when it may: with no device named,
// the port's default device (/dev/ttyS0 for COM1) may be the kernel's console,
// which carries the machine's own messages and often a login; only a device
// named on the command line is used then.
std::string console_refusal(const Options& options, const SystemPaths& paths);

// Lists the machine's ports on standard output; the exit status (1 when
// sysfs cannot be read, with the reason on standard error).
int list_ports();

}  // namespace vqr
