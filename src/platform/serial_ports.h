// The serial ports of the machine and the kernel's consoles, read from sysfs
// and /proc (for --list and for the default port), without opening a device.
//
// Facts this rests on: every tty is an entry of /sys/class/tty, a link into
// /sys/devices; only those with a `device` link have hardware behind them
// (virtual consoles, ptys and /dev/console have none); the 8250 driver
// registers ttyS0..ttyS31 whether or not a UART answers, and gives those
// without one the port `type` 0. A tty's node is /dev/DEVNAME of its uevent.
// The /dev/serial/by-id names are links that udevd makes, so they are known
// only where udevd runs; the USB vendor, product and serial number are
// attributes of the USB device (the nearest device above the tty that has an
// idVendor) and are known without it. The kernel's consoles are named in the
// "active" attribute of the tty "console" ("tty0 ttyS0") and, with their
// device numbers, in /proc/consoles. A pty's slave (/dev/pts/N, majors 136 to
// 143) has no entry in sysfs; the kernel gives its number to the next pty
// opened once it is free.
#pragma once

#include <sys/stat.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/system_paths.h"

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
// number in `error`, when the ttys of sysfs cannot be read.
bool list_serial_ports(const SystemPaths& paths, std::vector<SerialPortInfo>& ports, int& error);

// The names of the ttys the kernel writes its console to, e.g. {"tty0", "ttyS0"}.
std::vector<std::string> kernel_consoles(const SystemPaths& paths);
// Whether `device` (a path, maybe a link) is one of the kernel's consoles: by
// the name of the node it leads to, or by its device number. Only looked at,
// never opened.
bool is_kernel_console(const std::string& device, const SystemPaths& paths);

// What a device is, as the machine tells it without opening it: after a loss,
// a path is opened again only while it leads to a device of the same
// identity.
struct DeviceIdentity {
  // A pseudo-terminal: it is nothing beyond its number, which another
  // program's terminal may have next, so no pty is the same after a hang-up.
  bool pty = false;
  // "usb 0403:6001 serial A50285BI" for a USB adapter with a serial number,
  // "usb 0403:6001 port 1-1.2" (its USB port path) for one without; the
  // tty's sysfs path for other hardware; "char 4:65" for a node sysfs does
  // not know.
  std::string key;
  bool operator==(const DeviceIdentity&) const = default;
};

// The identity of the device that `path` leads to: by the tty of sysfs whose
// node it is (following its links, so that a /dev/serial/by-id name is its
// tty's), else by the node's device number. nullopt when the path leads to
// nothing.
std::optional<DeviceIdentity> device_identity(const std::string& path, const SystemPaths& paths);
// Whether a file's status is that of a pty's slave.
bool is_pty_slave(const struct stat& st);

}  // namespace vqr
