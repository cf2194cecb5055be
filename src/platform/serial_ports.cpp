#include "platform/serial_ports.h"

#include <libudev.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <sstream>
#include <string_view>

namespace vqr {
namespace {

struct UdevDeleter {
  void operator()(udev* u) const { udev_unref(u); }
  void operator()(udev_enumerate* e) const { udev_enumerate_unref(e); }
  void operator()(udev_device* d) const { udev_device_unref(d); }
};
using Udev = std::unique_ptr<udev, UdevDeleter>;
using UdevEnumerate = std::unique_ptr<udev_enumerate, UdevDeleter>;
using UdevDevice = std::unique_ptr<udev_device, UdevDeleter>;

std::string attribute(udev_device* device, const char* name) {
  const char* value = udev_device_get_sysattr_value(device, name);
  return value ? value : "";
}

// The ttys the kernel writes its console to, e.g. {"tty0", "ttyS0"}.
std::vector<std::string> kernel_consoles(udev* u) {
  UdevDevice console(udev_device_new_from_subsystem_sysname(u, "tty", "console"));
  std::vector<std::string> names;
  if (!console) return names;
  std::istringstream active(attribute(console.get(), "active"));
  for (std::string name; active >> name;) names.push_back(name);
  return names;
}

// A tty with hardware behind it: a parent device, and for a serial-core port a
// UART that answered (port type 0 is none).
bool is_serial_port(udev_device* tty) {
  if (udev_device_get_parent(tty) == nullptr) return false;
  const char* type = udev_device_get_sysattr_value(tty, "type");
  return type == nullptr || std::string_view(type) != "0";
}

void read_usb_device(udev_device* tty, SerialPortInfo& port) {
  // Owned by the tty's device, not by us.
  udev_device* usb = udev_device_get_parent_with_subsystem_devtype(tty, "usb", "usb_device");
  if (usb == nullptr) return;
  port.usb = true;
  port.vendor_id = attribute(usb, "idVendor");
  port.product_id = attribute(usb, "idProduct");
  port.manufacturer = attribute(usb, "manufacturer");
  port.product = attribute(usb, "product");
  port.serial = attribute(usb, "serial");
}

}  // namespace

bool list_serial_ports(std::vector<SerialPortInfo>& ports, int& error) {
  ports.clear();
  Udev u(udev_new());
  UdevEnumerate ttys(u ? udev_enumerate_new(u.get()) : nullptr);
  // libudev returns a negative errno, or sets errno where it returns no object.
  int failed = 0;
  if (!ttys) {
    failed = errno != 0 ? -errno : -ENOMEM;
  } else {
    failed = udev_enumerate_add_match_subsystem(ttys.get(), "tty");
    if (failed >= 0) failed = udev_enumerate_scan_devices(ttys.get());
  }
  if (failed < 0) {
    error = -failed;
    return false;
  }
  const std::vector<std::string> consoles = kernel_consoles(u.get());
  udev_list_entry* entry = nullptr;
  udev_list_entry_foreach(entry, udev_enumerate_get_list_entry(ttys.get())) {
    UdevDevice tty(udev_device_new_from_syspath(u.get(), udev_list_entry_get_name(entry)));
    if (!tty || !is_serial_port(tty.get())) continue;
    const char* node = udev_device_get_devnode(tty.get());
    if (node == nullptr) continue;
    SerialPortInfo port;
    port.device = node;
    udev_list_entry* link = nullptr;
    udev_list_entry_foreach(link, udev_device_get_devlinks_list_entry(tty.get())) {
      const std::string name = udev_list_entry_get_name(link);
      if (name.rfind("/dev/serial/by-id/", 0) == 0) port.by_id.push_back(name);
    }
    std::sort(port.by_id.begin(), port.by_id.end());
    read_usb_device(tty.get(), port);
    port.console = std::find(consoles.begin(), consoles.end(),
                             udev_device_get_sysname(tty.get())) != consoles.end();
    ports.push_back(std::move(port));
  }
  std::sort(ports.begin(), ports.end(),
            [](const SerialPortInfo& a, const SerialPortInfo& b) { return a.device < b.device; });
  return true;
}

}  // namespace vqr
