#include "platform/port_use.h"

#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <system_error>

namespace vqr {
namespace {

namespace fs = std::filesystem;

// A port's node as stat(2) tells it: the file, and the device it stands for.
struct Node {
  bool exists = false;
  dev_t dev = 0;
  ino_t ino = 0;
  bool character = false;
  dev_t rdev = 0;
};

Node node_of(const std::string& device) {
  struct stat st {};
  if (::stat(device.c_str(), &st) != 0) return {};
  return {true, st.st_dev, st.st_ino, S_ISCHR(st.st_mode), st.st_rdev};
}

// Whether an open file (as stat tells it) is the port: its node, or another
// node of the same character device.
bool is_port(const struct stat& st, const Node& node) {
  if (!node.exists) return false;
  if (st.st_dev == node.dev && st.st_ino == node.ino) return true;
  return node.character && S_ISCHR(st.st_mode) && st.st_rdev == node.rdev;
}

std::optional<int> pid_of(const std::string& name) {
  if (name.empty() || name.size() > 9 ||
      name.find_first_not_of("0123456789") != std::string::npos) {
    return std::nullopt;
  }
  return std::stoi(name);
}

std::string command_name(const SystemPaths& paths, int pid) {
  std::ifstream in(fs::path(paths.proc) / std::to_string(pid) / "comm");
  std::string name;
  std::getline(in, name);
  return name;
}

void add_holder(PortUse& use, const SystemPaths& paths, int pid) {
  for (const PortHolder& holder : use.holders) {
    if (holder.pid == pid) return;
  }
  use.holders.push_back({pid, pid > 0 ? command_name(paths, pid) : std::string()});
}

// The descriptors of every process the user may see, through /proc/PID/fd.
// Only links into the device folder are followed: stat of another open file
// (one on a network file system, say) could wait on its server.
void scan_descriptors(const SystemPaths& paths, int self, const std::vector<Node>& nodes,
                      std::vector<PortUse>& uses) {
  const std::string devices = (fs::path(paths.dev) / "").string();
  std::error_code error;
  for (const fs::directory_entry& process : fs::directory_iterator(paths.proc, error)) {
    const std::optional<int> pid = pid_of(process.path().filename().string());
    if (!pid || *pid == self) continue;
    std::error_code unreadable;
    fs::directory_iterator descriptors(process.path() / "fd", unreadable);
    if (unreadable) {
      // EACCES: another user's process. ENOENT: it has just ended.
      if (unreadable.value() == EACCES || unreadable.value() == EPERM) {
        for (PortUse& use : uses) use.others_hidden = true;
      }
      continue;
    }
    for (const fs::directory_entry& descriptor : descriptors) {
      std::error_code gone;
      const std::string target = fs::read_symlink(descriptor.path(), gone).string();
      if (gone || target.compare(0, devices.size(), devices) != 0) continue;
      struct stat st {};
      if (::stat(descriptor.path().c_str(), &st) != 0) continue;
      for (std::size_t i = 0; i < nodes.size(); ++i) {
        if (is_port(st, nodes[i])) add_holder(uses[i], paths, *pid);
      }
    }
  }
}

// The flock and POSIX locks of /proc/locks: "1: FLOCK  ADVISORY  WRITE 1234
// 00:05:87 0 EOF", the device in hexadecimal and the inode; a lock that waits
// reads "1: -> FLOCK ...".
void scan_locks(const SystemPaths& paths, const std::vector<Node>& nodes,
                std::vector<PortUse>& uses) {
  std::ifstream in(fs::path(paths.proc) / "locks");
  for (std::string line; std::getline(in, line);) {
    std::istringstream fields(line);
    std::vector<std::string> field{std::istream_iterator<std::string>(fields), {}};
    if (field.size() < 6 || field[1] == "->") continue;
    unsigned major_number = 0;
    unsigned minor_number = 0;
    unsigned long inode = 0;
    if (std::sscanf(field[5].c_str(), "%x:%x:%lu", &major_number, &minor_number, &inode) != 3) {
      continue;
    }
    const int pid = std::atoi(field[4].c_str());
    for (std::size_t i = 0; i < nodes.size(); ++i) {
      if (nodes[i].exists && major(nodes[i].dev) == major_number &&
          minor(nodes[i].dev) == minor_number && nodes[i].ino == inode) {
        add_holder(uses[i], paths, pid);
      }
    }
  }
}

// The pid in a UUCP lock file: ten characters of decimal text, or (as old
// programs write it) the four bytes of an int.
std::optional<int> lock_file_pid(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  char text[32] = {};
  in.read(text, sizeof text - 1);
  const std::streamsize size = in.gcount();
  if (size == 4 && std::string_view(text, 4).find_first_of("0123456789") == std::string::npos) {
    int pid = 0;
    std::memcpy(&pid, text, sizeof pid);
    return pid;
  }
  int pid = 0;
  if (std::sscanf(text, "%d", &pid) != 1) return std::nullopt;
  return pid;
}

void scan_lock_files(const SystemPaths& paths, const std::vector<std::string>& devices,
                     std::vector<PortUse>& uses) {
  for (std::size_t i = 0; i < devices.size(); ++i) {
    const std::string name = "LCK.." + fs::path(devices[i]).filename().string();
    for (const std::string& dir : paths.lock_dirs) {
      const std::optional<int> pid = lock_file_pid(fs::path(dir) / name);
      std::error_code error;
      // A lock whose program has gone is stale.
      if (pid && *pid > 0 && fs::exists(fs::path(paths.proc) / std::to_string(*pid), error)) {
        add_holder(uses[i], paths, *pid);
      }
    }
  }
}

}  // namespace

std::string group_that_may_open(const std::string& device) {
  struct stat st {};
  if (::stat(device.c_str(), &st) != 0) return {};
  if ((st.st_mode & (S_IRGRP | S_IWGRP)) != (S_IRGRP | S_IWGRP)) return {};
  const group* owner = ::getgrgid(st.st_gid);
  if (owner == nullptr) return {};
  return owner->gr_name;
}

std::vector<PortUse> port_uses(const std::vector<std::string>& devices, const SystemPaths& paths) {
  std::vector<Node> nodes;
  std::vector<PortUse> uses(devices.size());
  for (std::size_t i = 0; i < devices.size(); ++i) {
    nodes.push_back(node_of(devices[i]));
    uses[i].node_missing = !nodes.back().exists;
    if (nodes.back().exists &&
        ::faccessat(AT_FDCWD, devices[i].c_str(), R_OK | W_OK, AT_EACCESS) != 0 &&
        (errno == EACCES || errno == EPERM)) {
      uses[i].no_access = true;
      uses[i].group = group_that_may_open(devices[i]);
    }
  }
  scan_descriptors(paths, ::getpid(), nodes, uses);
  scan_locks(paths, nodes, uses);
  scan_lock_files(paths, devices, uses);
  for (PortUse& use : uses) {
    std::sort(use.holders.begin(), use.holders.end(),
              [](const PortHolder& a, const PortHolder& b) { return a.pid < b.pid; });
  }
  return uses;
}

}  // namespace vqr
