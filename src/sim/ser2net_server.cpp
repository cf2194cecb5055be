/*
 * Serves the given devices over TCP on loopback by running ser2net as a child process. The
 * constructor does all the setup that lasts: the temporary folder, one port per device and the
 * YAML file; a failure there is kept as text in the error. Starting spawns the child on that file
 * and polls the kernel's socket table until every port listens, and stopping ends and reaps it.
 * Folder, ports and file outlive a stop, so a later start serves the same URLs. A positive pid
 * means there is a child to signal and reap, which pausing, resuming and stopping check first.
 */
#include "sim/ser2net_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

extern char** environ;

namespace vqr::sim {

namespace {

// `count` ports on 127.0.0.1 that nothing listens on now, each a different
// one (their sockets are held until all are chosen); empty with `error` set
// when they could not be had.
std::vector<int> free_ports(std::size_t count, std::string& error) {
  std::vector<int> ports;
  std::vector<int> fds;
  while (ports.size() < count) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
      error = std::string("socket: ") + std::strerror(errno);
      break;
    }
    fds.push_back(fd);
    // The port stays zero, so bind lets the kernel choose a free one and getsockname reads back
    // which.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
      error = std::string("bind: ") + std::strerror(errno);
      break;
    }
    ports.push_back(ntohs(address.sin_port));
  }
  for (int fd : fds) ::close(fd);
  // All or nothing: the constructor tests only for an empty list and then indexes one port per
  // device.
  if (ports.size() < count) ports.clear();
  return ports;
}

// Whether something listens on 127.0.0.1:`port`: "0100007F:PORT" in state 0A.
bool listening(int port) {
  // The table prints the port as four upper-case hex digits, so port 8080 is looked for as
  // 0100007F:1F90.
  char local[32];
  std::snprintf(local, sizeof local, "0100007F:%04X", port);
  std::ifstream table("/proc/net/tcp");
  std::string line;
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string slot, address, remote, state;
    fields >> slot >> address >> remote >> state;
    if (address == local && state == "0A") return true;
  }
  return false;
}

}  // namespace

Ser2netServer::Ser2netServer(const std::vector<std::string>& devices, Config config)
    : config_(std::move(config)) {
  std::string pattern = (std::filesystem::temp_directory_path() / "vqr_ser2net_XXXXXX").string();
  // mkdtemp replaces the X's in place, so afterwards the pattern holds the real folder name.
  if (::mkdtemp(pattern.data()) == nullptr) {
    error_ = std::string("mkdtemp: ") + std::strerror(errno);
    return;
  }
  dir_ = pattern;
  ports_ = free_ports(devices.size(), error_);
  if (ports_.empty()) return;
  std::string yaml = "%YAML 1.1\n---\n";
  for (std::size_t i = 0; i < devices.size(); ++i) {
    const std::string accepter =
        (config_.telnet ? "telnet(rfc2217),tcp,127.0.0.1," : "tcp,127.0.0.1,") +
        std::to_string(ports_[i]);
    // The index keeps the anchors distinct: the first two devices become &vqr0 and &vqr1.
    yaml += "connection: &vqr" + std::to_string(i) + "\n  accepter: " + accepter +
            "\n  connector: serialdev," + devices[i] + ",9600o81,local\n";
    if (!config_.banner.empty()) yaml += "  options:\n    banner: \"" + config_.banner + "\"\n";
  }
  config_path_ = dir_ + "/ser2net.yaml";
  // The temporary stream closes at the end of this statement, so the file is written out before a
  // child can read it.
  std::ofstream(config_path_) << yaml;
}

Ser2netServer::~Ser2netServer() {
  stop();
  if (!dir_.empty()) {
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }
}

std::string Ser2netServer::url(std::size_t device) const {
  return (config_.telnet ? "rfc2217://127.0.0.1:" : "socket://127.0.0.1:") +
         std::to_string(device < ports_.size() ? ports_[device] : 0);
}

bool Ser2netServer::start(Duration safety) {
  if (pid_ > 0) return true;
  // Only a failed setup is final; an error left by an earlier start has ports beside it and is
  // cleared for the new try.
  if (!error_.empty() && ports_.empty()) return false;
  error_.clear();
  const std::string pid_file = dir_ + "/ser2net.pid";
  std::vector<std::string> args = {kSer2netBinary, "-n", "-c", config_path_, "-P", pid_file};
  std::vector<char*> argv;
  // These pointers lead into the strings of args, which must stay unchanged until the spawn has
  // returned.
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  for (int fd = 0; fd <= 2; ++fd) {
    posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", O_RDWR, 0);
  }
  const int rc = ::posix_spawn(&pid_, kSer2netBinary, &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // posix_spawn returns the error number itself, so rc and not errno is described.
  if (rc != 0) {
    pid_ = -1;
    error_ = std::string("cannot start ") + kSer2netBinary + ": " + std::strerror(rc);
    return false;
  }
  // Until it listens on every port; nothing else tells.
  const TimePoint deadline = SteadyClock::now() + safety;
  for (;;) {
    const auto silent = std::find_if_not(ports_.begin(), ports_.end(), listening);
    if (silent == ports_.end()) break;
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      // waitpid has reaped the child, so its number may be reused and must not be signalled later.
      pid_ = -1;
      error_ = "ser2net ended before it listened on port " + std::to_string(*silent);
      return false;
    }
    if (SteadyClock::now() >= deadline) {
      error_ = "ser2net did not listen on port " + std::to_string(*silent);
      return false;
    }
    const timespec pause{0, 2'000'000};
    ::nanosleep(&pause, nullptr);
  }
  return true;
}

void Ser2netServer::pause() {
  if (pid_ > 0) ::kill(pid_, SIGSTOP);
}

void Ser2netServer::resume() {
  if (pid_ > 0) ::kill(pid_, SIGCONT);
}

void Ser2netServer::stop() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGTERM);
  ::kill(pid_, SIGCONT);  // a stopped server takes the signal once it goes on
  int status = 0;
  // A signal may interrupt the wait; going on until the child is reaped leaves no zombie behind.
  while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  pid_ = -1;
}

}  // namespace vqr::sim
