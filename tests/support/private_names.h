// Names of the test's own, for what looks a host name up: a private view of
// /etc/hosts and /etc/resolv.conf in a mount namespace of the test process,
// and for a resolver a network namespace with a loopback of its own, all
// undone when the object goes. The program under test, a child, sees them
// too; nothing of the machine changes.
//
// Facts this rests on: unshare(CLONE_NEWNS) and CLONE_NEWNET need
// CAP_SYS_ADMIN (the tests run as root; where they may not, error() says so
// and a test skips); a bind mount over a file shows another file in its place
// to every process of the namespace; glibc reads both files at each lookup
// when no name cache runs.
#pragma once

#include <string>
#include <vector>

#include "platform/unique_fd.h"

namespace vqr::support {

class PrivateNames {
 public:
  struct Files {
    std::string hosts;     // for /etc/hosts; empty: the machine's
    std::string resolv{};  // for /etc/resolv.conf; empty: the machine's
    bool own_network = false;
  };
  // The files are written in `dir`, which must outlive this.
  PrivateNames(const std::string& dir, const Files& files);
  ~PrivateNames();
  PrivateNames(const PrivateNames&) = delete;
  PrivateNames& operator=(const PrivateNames&) = delete;
  // Why the names are not private; empty when they are.
  const std::string& error() const { return error_; }

 private:
  void bind(const std::string& file, const std::string& text, const char* over);
  void loopback_up();

  UniqueFd mount_ns_;
  UniqueFd net_ns_;
  bool entered_ = false;
  std::string error_;
};

// Pty numbers of the test's own: in a mount namespace of the test process, a
// devpts instance of its own over /dev/pts and its ptmx over /dev/ptmx, so
// that the ptys the test and its children open are numbered from 0 and no
// other process takes a number freed here. Undone when the object goes.
//
// Facts this rests on: devpts mounted with "newinstance" numbers its ptys
// apart from every other instance, and gives a new pty the lowest free
// number; posix_openpt opens /dev/ptmx.
class PrivatePtys {
 public:
  PrivatePtys();
  ~PrivatePtys();
  PrivatePtys(const PrivatePtys&) = delete;
  PrivatePtys& operator=(const PrivatePtys&) = delete;
  // Why the numbers are not private; empty when they are.
  const std::string& error() const { return error_; }

 private:
  UniqueFd mount_ns_;
  bool entered_ = false;
  std::string error_;
};

// The IPv4 addresses `host` has, in the order the resolver gives them.
std::vector<std::string> addresses_of(const std::string& host);

}  // namespace vqr::support
