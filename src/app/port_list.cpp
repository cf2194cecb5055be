/*
 * Puts what the platform code finds out about serial ports into words for the operator. list_ports
 * goes the whole way: listed_ports pairs each port with its use, port_list_text turns the pairs
 * into paragraphs, and the text goes to standard output. console_refusal stands apart from the
 * listing and checks only the device the options hold.
 */
#include "app/port_list.h"

#include <cstdio>
#include <cstring>

#include "core/messages.h"

namespace vqr {
namespace {

// "picocom (pid 4711), minicom (pid 4790)".
std::string holders_text(const std::vector<PortHolder>& holders) {
  std::string text;
  for (const PortHolder& holder : holders) {
    if (!text.empty()) text += ", ";
    text += holder.name.empty() ? formatted(_("pid %d"), holder.pid)
                                : formatted(_("%s (pid %d)"), holder.name.c_str(), holder.pid);
  }
  return text;
}

// The order of the tests decides which fact is told, as only one is: a port that is both held and
// closed to the user is reported as in use. Hidden holders matter only once nothing else was
// found, because "free" could not be claimed then.
std::string use_text(const PortUse& use) {
  if (use.node_missing) return _("no device node");
  if (!use.holders.empty()) {
    return formatted(_("in use by another program: %s"), holders_text(use.holders).c_str());
  }
  if (use.no_access) {
    if (use.group.empty()) return _("no access");
    return formatted(_("no access: join the group '%s'"), use.group.c_str());
  }
  if (use.others_hidden) return _("no holder seen (the programs of other users cannot be seen)");
  return _("free");
}

// "0403:6001 FTDI FT232R USB UART, serial number A50285BI", leaving out what
// the adapter does not tell.
std::string usb_text(const SerialPortInfo& port) {
  std::string text = port.vendor_id + ":" + port.product_id;
  for (const std::string* name : {&port.manufacturer, &port.product}) {
    if (!name->empty()) text += " " + *name;
  }
  // The translated piece brings its own comma, so nothing is left dangling when there is no serial
  // number.
  if (!port.serial.empty()) text += formatted(_(", serial number %s"), port.serial.c_str());
  return text;
}

}  // namespace

std::string port_list_text(const std::vector<ListedPort>& ports) {
  if (ports.empty()) return _("No serial port found.\n");
  std::string text;
  for (const ListedPort& port : ports) {
    const std::string use = use_text(port.use);
    // A console keeps its use beside the label, as in "/dev/ttyS0: console of this machine; free".
    text += port.info.device + ": " +
            (port.info.console ? formatted(_("console of this machine; %s"), use.c_str()) : use) +
            "\n";
    for (const std::string& name : port.info.by_id) text += "  by-id " + name + "\n";
    if (port.info.usb) text += "  USB " + usb_text(port.info) + "\n";
  }
  return text;
}

bool listed_ports(const SystemPaths& paths, std::vector<ListedPort>& ports, int& error) {
  // Cleared before the search, so a failed call leaves no ports from an earlier one.
  ports.clear();
  std::vector<SerialPortInfo> found;
  if (!list_serial_ports(paths, found, error)) return false;
  std::vector<std::string> devices;
  for (const SerialPortInfo& info : found) devices.push_back(info.device);
  // The loop below pairs by index, so `uses` must hold one entry per device, in the order of
  // `devices`. The names are copied out before the entries of `found` are moved from.
  std::vector<PortUse> uses = port_uses(devices, paths);
  for (std::size_t i = 0; i < found.size(); ++i) {
    ports.push_back({std::move(found[i]), std::move(uses[i])});
  }
  return true;
}

std::string console_refusal(const Options& options, const SystemPaths& paths) {
  // The console check comes last and is skipped for a simulated run or a named device.
  if (options.simulate || options.device_named || !is_kernel_console(options.device, paths)) {
    return {};
  }
  // `ncom` counts from 0, so 0 is told as COM1.
  return formatted(
      _("COM%d is %s, the console of this machine (the kernel writes to it and a login may run "
        "on it): it is not used unless named. Choose the port with --device PATH ('test_vqr "
        "--list' shows the machine's ports), or name %s to use it on purpose."),
      options.ncom + 1, options.device.c_str(), options.device.c_str());
}

int list_ports() {
  std::vector<ListedPort> ports;
  int error = 0;
  if (!listed_ports(SystemPaths{}, ports, error)) {
    std::fprintf(
        stderr, "test_vqr: %s\n",
        formatted(_("cannot read the serial ports of /sys/class/tty: %s"), std::strerror(error))
            .c_str());
    return 1;
  }
  std::fputs(port_list_text(ports).c_str(), stdout);
  return 0;
}

}  // namespace vqr
