/*
 * Gives the calling test private mount, network and pty views through Linux namespaces, and looks
 * up IPv4 addresses. Both constructors keep a descriptor of the namespace they leave, unshare,
 * stop mounts from propagating and only then mount; the destructors go back through it. Failures
 * go to error_ and are not thrown, so callers read error() first.
 */
#include "private_names.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>
#include <fstream>

namespace vqr::support {

PrivateNames::PrivateNames(const std::string& dir, const Files& files) {
  // Opened before unshare, since afterwards these paths name the new namespaces and there would be
  // no way back.
  mount_ns_.reset(::open("/proc/self/ns/mnt", O_RDONLY | O_CLOEXEC));
  net_ns_.reset(::open("/proc/self/ns/net", O_RDONLY | O_CLOEXEC));
  const int flags = CLONE_NEWNS | (files.own_network ? CLONE_NEWNET : 0);
  if (!mount_ns_ || !net_ns_ || ::unshare(flags) != 0) {
    error_ = std::string("no namespace of its own: ") + std::strerror(errno);
    return;
  }
  entered_ = true;
  // Mounts made here stay here.
  ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr);
  if (!files.hosts.empty()) bind(dir + "/hosts", files.hosts, "/etc/hosts");
  if (!files.resolv.empty()) bind(dir + "/resolv.conf", files.resolv, "/etc/resolv.conf");
  if (files.own_network) loopback_up();
}

PrivateNames::~PrivateNames() {
  if (!entered_) return;
  ::setns(mount_ns_.get(), CLONE_NEWNS);
  ::setns(net_ns_.get(), CLONE_NEWNET);
}

void PrivateNames::bind(const std::string& file, const std::string& text, const char* over) {
  // The temporary stream closes at the semicolon, so the text is in the file before the mount
  // shows it. Of several errors the first is kept.
  std::ofstream(file) << text;
  if (::mount(file.c_str(), over, nullptr, MS_BIND, nullptr) != 0 && error_.empty()) {
    error_ = std::string("bind ") + over + ": " + std::strerror(errno);
  }
}

void PrivateNames::loopback_up() {
  // A new network namespace starts with its loopback down. The socket only carries the ioctl and
  // sends nothing.
  UniqueFd fd(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  ifreq request{};
  std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
  request.ifr_flags = IFF_UP | IFF_LOOPBACK | IFF_RUNNING;
  if (::ioctl(fd.get(), SIOCSIFFLAGS, &request) != 0 && error_.empty()) {
    error_ = std::string("loopback up: ") + std::strerror(errno);
  }
}

PrivatePtys::PrivatePtys() {
  mount_ns_.reset(::open("/proc/self/ns/mnt", O_RDONLY | O_CLOEXEC));
  if (!mount_ns_ || ::unshare(CLONE_NEWNS) != 0) {
    error_ = std::string("no namespace of its own: ") + std::strerror(errno);
    return;
  }
  // Set before the mounts, so the destructor goes back even when one of them fails.
  entered_ = true;
  ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr);
  // The second mount takes its source from the first, so a failure of the first skips it.
  if (::mount("devpts", "/dev/pts", "devpts", MS_NOSUID | MS_NOEXEC,
              "newinstance,ptmxmode=0666,mode=0620") != 0 ||
      ::mount("/dev/pts/ptmx", "/dev/ptmx", nullptr, MS_BIND, nullptr) != 0) {
    error_ = std::string("no devpts of its own: ") + std::strerror(errno);
  }
}

PrivatePtys::~PrivatePtys() {
  if (entered_) ::setns(mount_ns_.get(), CLONE_NEWNS);
}

std::vector<std::string> addresses_of(const std::string& host) {
  addrinfo hints{};
  hints.ai_family = AF_INET;
  // One socket type, or getaddrinfo would list an address once for each type.
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  std::vector<std::string> addresses;
  if (::getaddrinfo(host.c_str(), "4001", &hints, &found) != 0) return addresses;
  for (const addrinfo* a = found; a != nullptr; a = a->ai_next) {
    char text[INET_ADDRSTRLEN];
    const auto* in = reinterpret_cast<const sockaddr_in*>(a->ai_addr);
    ::inet_ntop(AF_INET, &in->sin_addr, text, sizeof text);
    addresses.push_back(text);
  }
  ::freeaddrinfo(found);
  return addresses;
}

}  // namespace vqr::support
