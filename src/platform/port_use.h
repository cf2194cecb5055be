// Whether other programs hold a serial port, learnt without opening it: an
// open of a tty raises DTR and RTS and the last close drops them, which resets
// boards with an auto-reset circuit and hangs up modems, so --list only looks.
//
// Three places tell of a holder, each read as the user may read it:
// - /proc/PID/fd: the descriptors of each process, as links to what they
//   lead to; one that leads to the port's node (the same inode, or a character
//   device of the same number) is a holder. Only processes whose descriptors
//   the user may read are seen: the user's own (all of them for root), in this
//   PID namespace.
// - /proc/locks: the flock and POSIX locks of the whole machine, by the
//   device and inode of the locked file.
// - UUCP lock files, LCK..NAME in /var/lock or /run/lock, holding the pid of
//   the program that made them; a file whose process has gone is stale.
// A program in a container of its own, or that holds the port through a node
// of another mount namespace, may go unseen.
#pragma once

#include <string>
#include <vector>

#include "platform/system_paths.h"

namespace vqr {

struct PortHolder {
  int pid = 0;
  std::string name;  // the process's command name, empty when it cannot be read
  bool operator==(const PortHolder&) const = default;
};

struct PortUse {
  std::vector<PortHolder> holders;  // ordered by pid
  // Processes whose descriptors could not be read (other users' programs):
  // the port may be held by one of them.
  bool others_hidden = false;
  bool node_missing = false;  // no device node at the port's path
  bool no_access = false;     // the user may not read and write the node
  std::string group;          // no_access: the group that may
};

// The group worth joining for a device that the user may not open: the one
// that owns it and may read and write it; empty when there is none.
std::string group_that_may_open(const std::string& device);

// What is seen of each of `devices` (paths of device nodes), in that order;
// the program itself is no holder.
std::vector<PortUse> port_uses(const std::vector<std::string>& devices, const SystemPaths& paths);

}  // namespace vqr
