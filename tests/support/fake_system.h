// A made-up machine for the code that reads sysfs, /dev, /proc and the lock
// folders: a temporary tree with the same shape, built up by the test, whose
// SystemPaths lead the code there. Device nodes are plain files (or links to
// a real pty where a test needs a device); nothing of the real machine is read.
#pragma once

#include <sys/types.h>

#include <map>
#include <string>
#include <vector>

#include "platform/system_paths.h"

namespace vqr::support {

struct FakeUsbDevice {
  std::string vendor_id;
  std::string product_id;
  std::string manufacturer;
  std::string product;
  std::string serial;
};

class FakeSystem {
 public:
  FakeSystem();
  ~FakeSystem();
  FakeSystem(const FakeSystem&) = delete;
  FakeSystem& operator=(const FakeSystem&) = delete;

  const std::string& root() const { return root_; }
  // The paths of the tree: ROOT/sys, ROOT/dev, ROOT/proc, ROOT/lock.
  SystemPaths paths() const;
  // ROOT/dev/NAME.
  std::string node(const std::string& name) const;

  // A tty with hardware behind it under /sys/devices, in /sys/class/tty, and
  // its node in /dev (a plain file). `type` is the serial core's port type
  // ("" for a driver that has none, "0" for a UART that did not answer).
  void add_serial_tty(const std::string& name, const std::string& type = "4");
  // A USB adapter's tty: the tty under its interface under the USB device,
  // its node made last (a link to `node_target` where one is given, a real
  // pty say), as devtmpfs makes it once sysfs tells the device. Again for
  // the same name: an adapter plugged in under it again (on the next bus).
  void add_usb_tty(const std::string& name, const FakeUsbDevice& usb,
                   const std::string& node_target = "");
  // A tty without hardware (a virtual console, a pty).
  void add_virtual_tty(const std::string& name);
  // Makes /dev/NAME a link to `target` (a real pty, say) instead of a file.
  void link_node(const std::string& name, const std::string& target);
  // A /dev/serial/by-id link to the node NAME.
  void add_by_id(const std::string& link, const std::string& name);
  // /sys/class/tty/console/active and the lines of /proc/consoles.
  void set_consoles(const std::string& active, const std::vector<std::string>& proc_lines);

  // A process in /proc with its command name and descriptors leading to
  // `fds` (descriptor number -> path).
  void add_process(int pid, const std::string& comm, const std::map<int, std::string>& fds);
  // A process whose descriptors only its owner may read (folder mode 0500,
  // owned by root: a user other than root is refused).
  void add_private_process(int pid, const std::string& comm);
  // A line of /proc/locks for a lock of `pid` on the file at `path` (its
  // device and inode as stat tells them).
  void add_lock(int pid, const std::string& kind, const std::string& path);
  // A UUCP lock file LCK..NAME in the lock folder holding `content`.
  void add_lock_file(const std::string& name, const std::string& content);

 private:
  void write(const std::string& path, const std::string& content) const;
  void link(const std::string& target, const std::string& path) const;

  std::string root_;
  std::string locks_;  // the lines of /proc/locks so far
  int next_bus_ = 1;
};

}  // namespace vqr::support
