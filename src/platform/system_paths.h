// Where the program reads what the kernel and the other programs tell of the
// machine's devices: sysfs, the device nodes, /proc and the UUCP lock files.
// Reading them never opens a device. The tests hand in a made-up tree.
#pragma once

#include <string>
#include <vector>

namespace vqr {

struct SystemPaths {
  std::string sys = "/sys";
  std::string dev = "/dev";
  std::string proc = "/proc";
  // Where serial programs leave their LCK..NAME lock files (often one folder
  // under both names).
  std::vector<std::string> lock_dirs = {"/var/lock", "/run/lock"};
};

}  // namespace vqr
