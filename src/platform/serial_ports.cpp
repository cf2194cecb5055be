#include "platform/serial_ports.h"

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>

namespace vqr {
namespace {

namespace fs = std::filesystem;

// The first line of a sysfs attribute, empty when there is none.
std::string attribute(const fs::path& file) {
  std::ifstream in(file);
  std::string value;
  std::getline(in, value);
  return value;
}

// The value of KEY=value in a uevent file.
std::string uevent_value(const fs::path& uevent, const std::string& key) {
  std::ifstream in(uevent);
  for (std::string line; std::getline(in, line);) {
    if (line.size() > key.size() && line.compare(0, key.size(), key) == 0 &&
        line[key.size()] == '=') {
      return line.substr(key.size() + 1);
    }
  }
  return {};
}

// A tty with hardware behind it: a parent device, and for a serial-core port a
// UART that answered (port type 0 is none).
bool is_serial_port(const fs::path& tty) {
  std::error_code error;
  if (!fs::exists(tty / "device", error)) return false;
  return attribute(tty / "type") != "0";
}

// The USB device above a tty's device: the nearest directory up the tree of
// /sys/devices with an idVendor; nullopt for a tty that is no USB device's.
std::optional<fs::path> usb_device_of(const fs::path& tty, const fs::path& sys) {
  std::error_code error;
  const fs::path top = fs::weakly_canonical(sys, error);
  fs::path at = fs::canonical(tty / "device", error);
  if (error) return std::nullopt;
  for (; at.has_relative_path() && at != top; at = at.parent_path()) {
    if (fs::exists(at / "idVendor", error)) return at;
  }
  return std::nullopt;
}

void read_usb_device(const fs::path& tty, const fs::path& sys, SerialPortInfo& port) {
  const std::optional<fs::path> usb = usb_device_of(tty, sys);
  if (!usb) return;
  port.usb = true;
  port.vendor_id = attribute(*usb / "idVendor");
  port.product_id = attribute(*usb / "idProduct");
  port.manufacturer = attribute(*usb / "manufacturer");
  port.product = attribute(*usb / "product");
  port.serial = attribute(*usb / "serial");
}

// The identity of the tty at `tty` (its entry in /sys/class/tty): a USB
// adapter's own, which stays whatever port it is plugged into, or the place
// of the hardware in the tree of /sys/devices.
DeviceIdentity tty_identity(const fs::path& tty, const fs::path& sys) {
  if (const std::optional<fs::path> usb = usb_device_of(tty, sys)) {
    const std::string model = "usb " + attribute(*usb / "idVendor") + ":" +
                              attribute(*usb / "idProduct");
    const std::string serial = attribute(*usb / "serial");
    // The USB device's folder is named after its port path (1-1.2).
    if (!serial.empty()) return {.key = model + " serial " + serial};
    return {.key = model + " port " + usb->filename().string()};
  }
  std::error_code error;
  const fs::path place = fs::canonical(tty, error);
  return {.key = error ? tty.string() : place.string()};
}

// The entry of /sys/class/tty whose node `path` is, following the links on
// the way (a by-id name leads to /dev/ttyUSB0); nullopt when none is.
std::optional<fs::path> tty_entry(const std::string& path, const SystemPaths& paths) {
  std::error_code error;
  const fs::path dev = fs::weakly_canonical(paths.dev, error);
  const fs::path ttys = fs::path(paths.sys) / "class" / "tty";
  fs::path at = fs::absolute(path, error).lexically_normal();
  constexpr int kMostLinks = 40;  // as the kernel follows
  for (int hop = 0; hop < kMostLinks; ++hop) {
    const fs::path folder = fs::weakly_canonical(at.parent_path(), error);
    if (!error && folder == dev && fs::exists(ttys / at.filename(), error)) {
      return ttys / at.filename();
    }
    if (!fs::is_symlink(at, error)) return std::nullopt;
    at = (at.parent_path() / fs::read_symlink(at, error)).lexically_normal();
    if (error) return std::nullopt;
  }
  return std::nullopt;
}

// Whether two paths lead to the same file (std::filesystem::equivalent
// refuses two device nodes).
bool same_file(const fs::path& a, const fs::path& b) {
  struct stat sa {};
  struct stat sb {};
  return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
         sa.st_ino == sb.st_ino;
}

// The /dev/serial/by-id links that lead to `node`.
std::vector<std::string> by_id_names(const SystemPaths& paths, const fs::path& node) {
  std::vector<std::string> names;
  std::error_code error;
  const fs::path dir = fs::path(paths.dev) / "serial" / "by-id";
  for (const fs::directory_entry& link : fs::directory_iterator(dir, error)) {
    if (same_file(link.path(), node)) names.push_back(link.path().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

// The console entries of /proc/consoles: "ttyS0  -W- (EC p a)  4:64".
struct ConsoleEntry {
  std::string name;
  unsigned major = 0;
  unsigned minor = 0;
};

std::vector<ConsoleEntry> proc_consoles(const SystemPaths& paths) {
  std::vector<ConsoleEntry> entries;
  std::ifstream in(fs::path(paths.proc) / "consoles");
  for (std::string line; std::getline(in, line);) {
    std::istringstream fields(line);
    ConsoleEntry entry;
    if (!(fields >> entry.name)) continue;
    std::string last;
    for (std::string field; fields >> field;) last = field;
    if (std::sscanf(last.c_str(), "%u:%u", &entry.major, &entry.minor) != 2) {
      entry.major = entry.minor = 0;
    }
    entries.push_back(entry);
  }
  return entries;
}

}  // namespace

bool is_pty_slave(const struct stat& st) {
  constexpr unsigned kFirstPtySlaveMajor = 136;  // UNIX98_PTY_SLAVE_MAJOR, 8 majors
  return S_ISCHR(st.st_mode) && major(st.st_rdev) >= kFirstPtySlaveMajor &&
         major(st.st_rdev) < kFirstPtySlaveMajor + 8;
}

std::optional<DeviceIdentity> device_identity(const std::string& path, const SystemPaths& paths) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  if (const std::optional<fs::path> tty = tty_entry(path, paths)) return tty_identity(*tty, paths.sys);
  const std::string number = std::to_string(major(st.st_rdev)) + ":" + std::to_string(minor(st.st_rdev));
  if (is_pty_slave(st)) return DeviceIdentity{.pty = true, .key = "pty " + number};
  if (!S_ISCHR(st.st_mode)) {
    // No device at all (a plain file): the same file, or not.
    return DeviceIdentity{.key = "file " + std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino)};
  }
  // A node under another name than its tty's: sysfs knows it by its number.
  const fs::path by_number = fs::path(paths.sys) / "dev" / "char" / number;
  std::error_code error;
  if (fs::exists(by_number, error)) return tty_identity(by_number, paths.sys);
  return DeviceIdentity{.key = "char " + number};
}

std::vector<std::string> kernel_consoles(const SystemPaths& paths) {
  std::vector<std::string> names;
  std::istringstream active(attribute(fs::path(paths.sys) / "class/tty/console/active"));
  for (std::string name; active >> name;) names.push_back(name);
  for (const ConsoleEntry& entry : proc_consoles(paths)) {
    if (std::find(names.begin(), names.end(), entry.name) == names.end())
      names.push_back(entry.name);
  }
  return names;
}

bool is_kernel_console(const std::string& device, const SystemPaths& paths) {
  const std::vector<std::string> names = kernel_consoles(paths);
  auto named_console = [&](const fs::path& node) {
    return std::find(names.begin(), names.end(), node.filename().string()) != names.end();
  };
  // /dev/ttyS0 is ttyS0's node, whatever it is made of; a path elsewhere (a
  // by-id link) by the node it leads to.
  const fs::path given(device);
  if (given.parent_path() == fs::path(paths.dev) && named_console(given)) return true;
  std::error_code error;
  const fs::path node = fs::weakly_canonical(given, error);
  if (!error && node.parent_path() == fs::weakly_canonical(paths.dev, error) && !error &&
      named_console(node)) {
    return true;
  }
  struct stat st {};
  if (::stat(device.c_str(), &st) != 0 || !S_ISCHR(st.st_mode)) return false;
  for (const ConsoleEntry& entry : proc_consoles(paths)) {
    if (entry.major != 0 && entry.major == major(st.st_rdev) && entry.minor == minor(st.st_rdev))
      return true;
  }
  return false;
}

bool list_serial_ports(const SystemPaths& paths, std::vector<SerialPortInfo>& ports, int& error) {
  ports.clear();
  const fs::path ttys = fs::path(paths.sys) / "class" / "tty";
  std::error_code failed;
  fs::directory_iterator entries(ttys, failed);
  if (failed) {
    error = failed.value();
    return false;
  }
  const std::vector<std::string> consoles = kernel_consoles(paths);
  for (const fs::directory_entry& entry : entries) {
    const fs::path tty = entry.path();
    if (!is_serial_port(tty)) continue;
    const std::string name = tty.filename().string();
    std::string node_name = uevent_value(tty / "uevent", "DEVNAME");
    if (node_name.empty()) node_name = name;
    SerialPortInfo port;
    const fs::path node = fs::path(paths.dev) / node_name;
    port.device = node.string();
    port.by_id = by_id_names(paths, node);
    read_usb_device(tty, paths.sys, port);
    port.console = std::find(consoles.begin(), consoles.end(), name) != consoles.end();
    ports.push_back(std::move(port));
  }
  std::sort(ports.begin(), ports.end(),
            [](const SerialPortInfo& a, const SerialPortInfo& b) { return a.device < b.device; });
  return true;
}

}  // namespace vqr
