/*
 * Builds a throwaway directory tree with the shape of sysfs, /dev, /proc and a lock folder, and
 * removes it again on destruction. The adding methods turn a made-up device, process or lock into
 * files and symlinks, which go through two helpers that create missing parent folders and replace
 * what stood at the path. Links within the tree are relative, so they resolve inside it wherever
 * the temporary root lies. Two things carry over between calls: the lock lines written so far and
 * the next USB bus number.
 */
#include "fake_system.h"

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <system_error>

namespace vqr::support {

namespace fs = std::filesystem;

FakeSystem::FakeSystem() {
  // mkdtemp writes the final name over the X's in place, so the pattern has to be a mutable
  // string.
  std::string pattern = (fs::temp_directory_path() / "vqr_system_XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp");
  root_ = pattern;
  // Others (a test run as another user) may look into it.
  fs::permissions(root_, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                             fs::perms::others_read | fs::perms::others_exec);
  for (const char* dir : {"sys/class/tty", "sys/devices/virtual/tty", "dev", "proc", "lock"}) {
    fs::create_directories(fs::path(root_) / dir);
  }
  write("proc/locks", "");
}

FakeSystem::~FakeSystem() {
  // The error_code overload reports a failed removal here instead of throwing, which in a
  // destructor would end the test program.
  std::error_code ignored;
  fs::remove_all(root_, ignored);
}

SystemPaths FakeSystem::paths() const {
  SystemPaths paths;
  paths.sys = root_ + "/sys";
  paths.dev = root_ + "/dev";
  paths.proc = root_ + "/proc";
  paths.lock_dirs = {root_ + "/lock"};
  return paths;
}

std::string FakeSystem::node(const std::string& name) const {
  return root_ + "/dev/" + name;
}

void FakeSystem::write(const std::string& path, const std::string& content) const {
  const fs::path file = fs::path(root_) / path;
  fs::create_directories(file.parent_path());
  // A node made a link is replaced, never written through.
  std::error_code ignored;
  // Opening a symlink for writing would follow it and put the content into its target, a real pty
  // for instance. is_symlink looks at the link itself, so a dangling one is found too.
  if (fs::is_symlink(file, ignored)) fs::remove(file, ignored);
  // The stream is a temporary: it is flushed and closed when the statement ends, so the code under
  // test can read the file at once.
  std::ofstream(file, std::ios::binary) << content;
}

void FakeSystem::link(const std::string& target, const std::string& path) const {
  const fs::path at = fs::path(root_) / path;
  fs::create_directories(at.parent_path());
  std::error_code ignored;
  // create_symlink fails where the name exists, so an old link or file goes first; nothing being
  // there is no error.
  fs::remove(at, ignored);
  fs::create_symlink(target, at);
}

void FakeSystem::add_serial_tty(const std::string& name, const std::string& type) {
  // /sys/devices/platform/serial8250/tty/ttyS0 with `device` leading to the
  // platform device, as the 8250 driver has it.
  const std::string device = "sys/devices/platform/serial_" + name;
  const std::string tty = device + "/tty/" + name;
  write(device + "/uevent", "DRIVER=serial\n");
  write(tty + "/uevent", "MAJOR=4\nMINOR=64\nDEVNAME=" + name + "\n");
  if (!type.empty()) write(tty + "/type", type + "\n");
  // A relative link starts from the folder that holds it: from platform/serial_ttyS0/tty/ttyS0,
  // three steps up is platform, and serial_ttyS0 below it is the device.
  link("../../../serial_" + name, tty + "/device");
  link("../../devices/platform/serial_" + name + "/tty/" + name, "sys/class/tty/" + name);
  write("dev/" + name, "");
}

void FakeSystem::add_usb_tty(const std::string& name, const FakeUsbDevice& usb,
                             const std::string& node_target) {
  // /sys/devices/pci0/usbB/B-1 (the USB device) / B-1:1.0 (its interface) /
  // NAME (the port) / tty/NAME, the shape of usb-serial and cdc-acm.
  const std::string bus = std::to_string(next_bus_++);
  const std::string usb_device = "sys/devices/pci0/usb" + bus + "/" + bus + "-1";
  const std::string interface = usb_device + "/" + bus + "-1:1.0";
  const std::string port = interface + "/" + name;
  const std::string tty = port + "/tty/" + name;
  write(usb_device + "/idVendor", usb.vendor_id + "\n");
  write(usb_device + "/idProduct", usb.product_id + "\n");
  if (!usb.manufacturer.empty()) write(usb_device + "/manufacturer", usb.manufacturer + "\n");
  if (!usb.product.empty()) write(usb_device + "/product", usb.product + "\n");
  if (!usb.serial.empty()) write(usb_device + "/serial", usb.serial + "\n");
  write(interface + "/bInterfaceClass", "ff\n");
  write(port + "/uevent", "DRIVER=ftdi_sio\n");
  write(tty + "/uevent", "MAJOR=188\nMINOR=0\nDEVNAME=" + name + "\n");
  link("../../../" + name, tty + "/device");
  // substr(4) drops the leading "sys/", since two steps up from sys/class/tty is already sys.
  // After a second call for the same name this link leads to the new bus; the old bus's folders
  // stay.
  link("../../" + tty.substr(4), "sys/class/tty/" + name);
  if (node_target.empty()) {
    write("dev/" + name, "");
  } else {
    link(node_target, "dev/" + name);
  }
}

void FakeSystem::add_virtual_tty(const std::string& name) {
  const std::string tty = "sys/devices/virtual/tty/" + name;
  // No `device` link is made here, unlike for the ttys with hardware behind them.
  write(tty + "/uevent", "MAJOR=4\nMINOR=1\nDEVNAME=" + name + "\n");
  link("../../devices/virtual/tty/" + name, "sys/class/tty/" + name);
  write("dev/" + name, "");
}

void FakeSystem::link_node(const std::string& name, const std::string& target) {
  link(target, "dev/" + name);
}

void FakeSystem::add_by_id(const std::string& link_name, const std::string& name) {
  link("../../" + name, "dev/serial/by-id/" + link_name);
}

void FakeSystem::set_consoles(const std::string& active,
                              const std::vector<std::string>& proc_lines) {
  write("sys/devices/virtual/tty/console/active", active + "\n");
  link("../../devices/virtual/tty/console", "sys/class/tty/console");
  std::string consoles;
  for (const std::string& line : proc_lines) consoles += line + "\n";
  write("proc/consoles", consoles);
}

void FakeSystem::add_process(int pid, const std::string& comm,
                             const std::map<int, std::string>& fds) {
  const std::string dir = "proc/" + std::to_string(pid);
  write(dir + "/comm", comm + "\n");
  // Made even when `fds` is empty, because add_private_process changes the mode of this folder and
  // needs it to exist.
  fs::create_directories(fs::path(root_) / dir / "fd");
  for (const auto& [fd, target] : fds) link(target, dir + "/fd/" + std::to_string(fd));
}

void FakeSystem::add_private_process(int pid, const std::string& comm) {
  add_process(pid, comm, {});
  fs::permissions(fs::path(root_) / "proc" / std::to_string(pid) / "fd",
                  fs::perms::owner_read | fs::perms::owner_exec);
}

void FakeSystem::add_lock(int pid, const std::string& kind, const std::string& path) {
  // stat follows links, so a node linked to a real pty gives the pty's own device and inode. The
  // path must exist already, or this throws.
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) throw std::runtime_error("stat " + path);
  char line[160];
  // Locks are numbered from 1 by counting the lines so far. A first FLOCK by pid 42 on inode 1234
  // of device 8:1 reads "1: FLOCK  ADVISORY  WRITE 42 08:01:1234 0 EOF".
  const int number = static_cast<int>(std::count(locks_.begin(), locks_.end(), '\n')) + 1;
  std::snprintf(line, sizeof line, "%d: %s  ADVISORY  WRITE %d %02x:%02x:%lu 0 EOF\n", number,
                kind.c_str(), pid, major(st.st_dev), minor(st.st_dev),
                static_cast<unsigned long>(st.st_ino));
  locks_ += line;
  write("proc/locks", locks_);
}

void FakeSystem::add_lock_file(const std::string& name, const std::string& content) {
  // No newline is added, so a test decides the exact bytes, malformed ones included.
  write("lock/LCK.." + name, content);
}

}  // namespace vqr::support
