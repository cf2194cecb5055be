// The serial ports of the machine, as udev knows them (libudev), for --list.
//
// Facts this rests on: every tty is a device of the "tty" subsystem, but only
// those with a parent device have hardware behind them (virtual consoles, ptys
// and /dev/console have none); the 8250 driver registers ttyS0..ttyS31 whether
// or not a UART answers, and gives those without one the port type 0. The
// /dev/serial/by-id names are links that udevd makes, so they are known only
// where udevd runs; the USB vendor, product and serial number are read from
// the USB device itself and are known without it. The kernel's own consoles
// are named in the "active" attribute of the tty "console".
#pragma once

#include <string>
#include <vector>

namespace vqr {

struct SerialPortInfo {
  std::string device;              // the device node, e.g. /dev/ttyUSB0
  std::vector<std::string> by_id;  // its /dev/serial/by-id names
  bool usb = false;                // a USB serial adapter: the fields below are its own
  std::string vendor_id;           // four hex digits, e.g. 0403
  std::string product_id;
  std::string manufacturer;  // as the device names itself; may be empty
  std::string product;
  std::string serial;
  bool console = false;  // the kernel writes its console messages to it
};

// The serial ports, sorted by device node. False, with the system's error
// number in `error`, when udev cannot be asked.
bool list_serial_ports(std::vector<SerialPortInfo>& ports, int& error);

}  // namespace vqr
