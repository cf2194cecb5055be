#include "app/port_list.h"

#include <cstdio>
#include <cstring>

#include "core/messages.h"

namespace vqr {
namespace {

std::string use_text(const std::optional<PortProblem>& use) {
  if (!use) return _("console of this machine, not opened to learn whether it is in use");
  switch (use->kind) {
    case PortFault::kNone:
      return _("free");
    case PortFault::kBusy:
      return _("in use by another program");
    case PortFault::kNoAccess:
      if (use->group.empty()) return _("no access");
      return formatted(_("no access: join the group '%s'"), use->group.c_str());
    default:
      return formatted(_("cannot be opened: %s"), std::strerror(use->error));
  }
}

// "0403:6001 FTDI FT232R USB UART, serial number A50285BI", leaving out what
// the adapter does not tell.
std::string usb_text(const SerialPortInfo& port) {
  std::string text = port.vendor_id + ":" + port.product_id;
  for (const std::string* name : {&port.manufacturer, &port.product}) {
    if (!name->empty()) text += " " + *name;
  }
  if (!port.serial.empty()) text += formatted(_(", serial number %s"), port.serial.c_str());
  return text;
}

}  // namespace

std::string port_list_text(const std::vector<ListedPort>& ports) {
  if (ports.empty()) return _("No serial port found.\n");
  std::string text;
  for (const ListedPort& port : ports) {
    text += port.info.device + ": " + use_text(port.use) + "\n";
    for (const std::string& name : port.info.by_id) text += "  by-id " + name + "\n";
    if (port.info.usb) text += "  USB " + usb_text(port.info) + "\n";
  }
  return text;
}

int list_ports() {
  std::vector<SerialPortInfo> found;
  int error = 0;
  if (!list_serial_ports(found, error)) {
    std::fprintf(stderr, "test_vqr: %s\n",
                 formatted(_("cannot list the serial ports through udev: %s"), std::strerror(error))
                     .c_str());
    return 1;
  }
  std::vector<ListedPort> ports;
  for (SerialPortInfo& info : found) {
    std::optional<PortProblem> use;
    if (!info.console) use = port_use(info.device);
    ports.push_back({std::move(info), std::move(use)});
  }
  std::fputs(port_list_text(ports).c_str(), stdout);
  return 0;
}

}  // namespace vqr
