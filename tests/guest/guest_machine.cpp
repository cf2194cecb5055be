#include "guest_machine.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/system_clock.h"
#include "platform/wait_duration.h"
#include "spawn.h"

namespace vqr::guest {
namespace {

// The line's byte time at 9600 8O1: 11 bits, 872.7 bytes a second.
constexpr Duration kByteTime = std::chrono::nanoseconds(1'145'834);
// How long QEMU may take to connect to its ends after it starts.
constexpr Duration kConnectLimit = std::chrono::seconds(20);
// How long a monitor command may take on a loaded machine.
constexpr Duration kMonitorLimit = std::chrono::seconds(30);
// More than this of a monitor message without its end: the monitor is lost.
constexpr std::size_t kMonitorLineLimit = 64 * 1024;

UniqueFd listen_on(const std::string& path, std::string& error) {
  UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // sun_path must also hold the closing zero, so a path exactly as long as the array is refused.
  // The error text is written on failure only, which the constructor's checks rely on.
  if (!fd || path.size() >= sizeof address.sun_path) {
    error = "no socket for " + path;
    return {};
  }
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(fd.get(), 2) != 0) {
    error = "cannot listen on " + path + ": " + std::strerror(errno);
    return {};
  }
  return fd;
}

UniqueFd accept_on(int listener) {
  return UniqueFd(::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
}

// The last line of a file, for a report of why QEMU stopped.
std::string last_line_of(const std::string& path) {
  std::ifstream file(path);
  std::string line;
  std::string last;
  while (std::getline(file, line)) {
    if (!line.empty()) last = line;
  }
  return last;
}

// QEMU's options for the device that carries the line (chardev "line"), and
// the kind of hardware by which the guest finds the line's node in sysfs.
struct LineDevice {
  std::vector<std::string> options;
  const char* kind;
};
LineDevice line_device(Line line) {
  // The adapter is usb0 on the controller's bus, for the monitor's
  // device_del and device_add.
  const std::string adapter =
      std::string("usb-serial,bus=usbc.0,chardev=line,id=usb0,serial=") + kAdapterSerialNumber;
  switch (line) {
    case Line::kUart:
      return {{"-serial", "chardev:line"}, "uart"};
    case Line::kPciUart:
      return {{"-device", "pci-serial,chardev=line"}, "pci-uart"};
    case Line::kUsbXhci:
      return {{"-device", "qemu-xhci,id=usbc", "-device", adapter}, "usb"};
    case Line::kUsbUhci:
      return {{"-device", "piix3-usb-uhci,id=usbc", "-device", adapter}, "usb"};
  }
  return {};
}

// Writes all of `text` to the non-blocking descriptor `fd`, waiting while it
// is full; stops at an error.
void write_all(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = ::write(fd, text.data(), text.size());
    if (n > 0) {
      text.remove_prefix(static_cast<std::size_t>(n));
    } else if (n < 0 && errno == EAGAIN) {
      pollfd out{fd, POLLOUT, 0};
      ::poll(&out, 1, 1000);
    } else if (n < 0 && errno != EINTR) {
      return;
    }
  }
}

// A JSON string's text from its opening quote at `at` (QMP escapes \", \\,
// \n, \r, \t and control bytes as \u00XX).
std::string json_text(const std::string& json, std::size_t at) {
  std::string text;
  for (std::size_t n = at + 1; n < json.size() && json[n] != '"'; ++n) {
    if (json[n] != '\\' || n + 1 >= json.size()) {
      text += json[n];
      continue;
    }
    const char escaped = json[++n];
    if (escaped == 'n') {
      text += '\n';
    } else if (escaped == 'r') {
      text += '\r';
    } else if (escaped == 't') {
      text += '\t';
    } else if (escaped == 'u' && n + 4 < json.size()) {
      text += static_cast<char>(std::stoi(json.substr(n + 1, 4), nullptr, 16));
      n += 4;
    } else {
      text += escaped;
    }
  }
  return text;
}

}  // namespace

GuestMachine::GuestMachine(const std::string& case_name, sim::Controller& controller, Line line)
    : controller_(controller) {
  const std::string qemu = VQR_GUEST_QEMU;
  // The cloud kernel has no USB support; the generic kernel of its version
  // boots the machines with an adapter, and the cases load its drivers.
  const bool usb = line == Line::kUsbXhci || line == Line::kUsbUhci;
  const std::string kernel =
      std::string(VQR_GUEST_KERNELS) + (usb ? "/generic/vmlinuz" : "/vmlinuz");
  const std::string initramfs = VQR_GUEST_INITRAMFS;
  namespace fs = std::filesystem;
  std::error_code missing;
  if (qemu.empty() || !fs::exists(qemu, missing)) {
    error_ = "QEMU cannot run: no qemu-system-x86_64 (tools/setup installs qemu-system-x86)";
    return;
  }
  if (!fs::exists(kernel, missing)) {
    error_ = "QEMU cannot run: no guest kernel at " + kernel +
             ": run tools/setup of this source tree, which takes it out of Debian's kernels";
    return;
  }
  if (!fs::exists(initramfs, missing)) {
    error_ =
        "QEMU cannot run: no initramfs at " + initramfs + " (the test guest_initramfs makes it)";
    return;
  }
  char folder[] = "/tmp/vqr_guest_XXXXXX";
  if (::mkdtemp(folder) == nullptr) {
    error_ = std::string("QEMU cannot run: mkdtemp: ") + std::strerror(errno);
    return;
  }
  dir_ = folder;
  const std::string console_path = dir_ + "/console";
  const std::string line_path = dir_ + "/line";
  const std::string monitor_path = dir_ + "/monitor";
  const std::string log_path = dir_ + "/qemu.log";
  console_listener_ = listen_on(console_path, error_);
  if (!error_.empty()) return;
  line_listener_ = listen_on(line_path, error_);
  if (!error_.empty()) return;
  monitor_listener_ = listen_on(monitor_path, error_);
  if (!error_.empty()) return;

  const LineDevice device = line_device(line);
  // no_timer_check: the kernel's check of the IO-APIC timer counts ticks
  // within a fixed time, which an emulated CPU on a busy machine misses; the
  // guest then panicked with "IO-APIC + timer doesn't work!".
  const std::string command_line = "console=ttyS0 loglevel=1 panic=-1 no_timer_check vqr_case=" +
                                   case_name + " vqr_line=" + device.kind;
  std::vector<std::string> args = {"-M",          "pc",
                                   "-accel",      "tcg",
                                   "-smp",        "1",
                                   "-m",          "256",
                                   "-nodefaults", "-no-reboot",
                                   "-display",    "none",
                                   "-net",        "none",
                                   "-kernel",     kernel,
                                   "-initrd",     initramfs,
                                   "-append",     command_line,
                                   "-chardev",    "socket,id=monitor,path=" + monitor_path,
                                   "-mon",        "chardev=monitor,mode=control",
                                   "-chardev",    "socket,id=console,path=" + console_path,
                                   "-serial",     "chardev:console",
                                   "-chardev",    "socket,id=line,reconnect=1,path=" + line_path};
  args.insert(args.end(), device.options.begin(), device.options.end());
  const int log = ::open(log_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  const int null = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  std::string error;
  qemu_ = support::spawn(
      qemu, args, {"PATH=/usr/bin:/bin"}, dir_,
      [log, null] {
        ::dup2(null, 0);
        ::dup2(log, 1);
        ::dup2(log, 2);
      },
      error);
  ::close(log);
  ::close(null);
  if (qemu_ < 0) {
    error_ = "QEMU cannot run: " + error;
    return;
  }
  qemu_pidfd_ = support::open_pidfd(qemu_, error);
  if (!qemu_pidfd_) {
    error_ = "QEMU cannot run: " + error;
    return;
  }

  // Every end connected, or the reason QEMU gave.
  const TimePoint limit = SteadyClock::now() + kConnectLimit;
  while (!console_fd_ || !line_fd_ || !monitor_fd_) {
    pollfd fds[4] = {{console_listener_.get(), POLLIN, 0},
                     {line_listener_.get(), POLLIN, 0},
                     {monitor_listener_.get(), POLLIN, 0},
                     {qemu_pidfd_.get(), POLLIN, 0}};
    const timespec timeout = timespec_of(limit - SteadyClock::now());
    const int ready = ::ppoll(fds, 4, &timeout, nullptr);
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0 || fds[3].revents != 0) {
      error_ =
          "QEMU cannot run: " + (ready == 0 ? std::string("it did not connect to its serial ports")
                                            : last_line_of(log_path));
      return;
    }
    if (fds[0].revents != 0 && !console_fd_) console_fd_ = accept_on(console_listener_.get());
    if (fds[1].revents != 0 && !line_fd_) accept_line();
    if (fds[2].revents != 0 && !monitor_fd_) monitor_fd_ = accept_on(monitor_listener_.get());
  }
  // QMP takes commands once its capabilities are negotiated; its answer is
  // the first.
  send_monitor(R"({"execute":"qmp_capabilities"})");
}

GuestMachine::~GuestMachine() {
  // run_until() clears the pidfd once it has reaped QEMU; by then the process number may belong to
  // another process and must not be killed.
  if (qemu_ > 0 && qemu_pidfd_) {
    ::kill(qemu_, SIGKILL);
    int status = 0;
    ::waitpid(qemu_, &status, 0);
  }
  if (!dir_.empty()) {
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }
}

void GuestMachine::accept_line() {
  line_fd_ = accept_on(line_listener_.get());
  if (!line_fd_) return;
  ++connections_;
  line_.emplace(line_fd_.get(), controller_, nullptr, kByteTime);
}

void GuestMachine::close_line() {
  // line_ works on the descriptor that line_fd_ owns, so it finishes and goes before the
  // descriptor is closed. QEMU sees the close as a hang-up.
  if (line_) line_->finish();
  line_.reset();
  line_fd_.reset();
}

void GuestMachine::send_monitor(const std::string& json) {
  ++monitor_sent_;
  const std::string message = json + "\n";
  // A few dozen bytes: the socket takes them at once.
  if (monitor_fd_) write_all(monitor_fd_.get(), message);
}

std::string GuestMachine::monitor(const std::string& command) {
  std::string escaped;
  for (char c : command) {
    if (c == '"' || c == '\\') escaped += '\\';
    escaped += c;
  }
  send_monitor(R"({"execute":"human-monitor-command","arguments":{"command-line":")" + escaped +
               R"("}})");
  if (!run_until([&] { return monitor_answered_ >= monitor_sent_; }, kMonitorLimit) ||
      monitor_answered_ < monitor_sent_)
    return "no answer from the monitor";
  // {"return": "TEXT"} from a human monitor command; {"error": {...}} whole.
  const std::string head = R"({"return": ")";
  if (monitor_answer_.rfind(head, 0) == 0) return json_text(monitor_answer_, head.size() - 1);
  return monitor_answer_;
}

void GuestMachine::type(std::string_view text) {
  if (console_fd_) write_all(console_fd_.get(), text);
}

bool GuestMachine::run_until(const std::function<bool()>& done, Duration safety) {
  const TimePoint limit = SteadyClock::now() + safety;
  while (!done()) {
    // The machine has gone and its ends have said all they held.
    if (!qemu_pidfd_ && !console_fd_ && !line_fd_) return true;
    pollfd fds[4] = {};
    fds[0] = {console_fd_ ? console_fd_.get() : -1, POLLIN, 0};
    if (line_) {
      fds[1] = {line_fd_.get(), line_->events(), 0};
    } else {
      fds[1] = {qemu_pidfd_ ? line_listener_.get() : -1, POLLIN, 0};
    }
    fds[2] = {qemu_pidfd_ ? qemu_pidfd_.get() : -1, POLLIN, 0};
    fds[3] = {monitor_fd_ ? monitor_fd_.get() : -1, POLLIN, 0};
    TimePoint until = limit;
    if (line_) {
      if (const auto due = line_->deadline(); due && *due < until) until = *due;
    }
    const timespec timeout = timespec_of(until - SteadyClock::now());
    const int ready = ::ppoll(fds, 4, &timeout, nullptr);
    if (ready < 0 && errno != EINTR) return false;
    const TimePoint now = SteadyClock::now();
    if (ready > 0 && fds[0].revents != 0) {
      char buf[4096];
      const ssize_t n = ::read(console_fd_.get(), buf, sizeof buf);
      if (n > 0) {
        console_.append(buf, static_cast<std::size_t>(n));
        if (on_console) on_console(std::string_view(buf, static_cast<std::size_t>(n)));
      } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
        console_fd_.reset();
      }
    }
    if (line_) {
      switch (line_->handle(ready > 0 ? fds[1].revents : 0, now)) {
        case sim::SimulatorLine::State::kRunning:
          break;
        case sim::SimulatorLine::State::kHungUp:  // the scripted hang-up: QEMU connects again
        case sim::SimulatorLine::State::kFailed:  // QEMU went
          close_line();
          break;
      }
    } else if (ready > 0 && fds[1].revents != 0) {
      accept_line();
    }
    if (ready > 0 && fds[3].revents != 0) {
      char buf[4096];
      const ssize_t n = ::read(monitor_fd_.get(), buf, sizeof buf);
      if (n > 0) {
        monitor_in_.append(buf, static_cast<std::size_t>(n));
        // One message a line: the greeting, events, and an answer to each
        // command in turn.
        for (auto end = monitor_in_.find('\n'); end != std::string::npos;
             end = monitor_in_.find('\n')) {
          std::string message = monitor_in_.substr(0, end);
          monitor_in_.erase(0, end + 1);
          if (!message.empty() && message.back() == '\r') message.pop_back();
          if (message.rfind(R"({"return")", 0) == 0 || message.rfind(R"({"error")", 0) == 0) {
            ++monitor_answered_;
            monitor_answer_ = std::move(message);
          }
        }
        // A monitor's message is a line of a few hundred bytes.
        if (monitor_in_.size() > kMonitorLineLimit) monitor_fd_.reset();
      } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
        monitor_fd_.reset();
      }
    }
    if (ready > 0 && fds[2].revents != 0) {
      int status = 0;
      ::waitpid(qemu_, &status, 0);
      qemu_pidfd_.reset();
    }
    if (now >= limit) return false;
  }
  return true;
}

std::vector<std::string> GuestMachine::said(std::string_view name) const {
  std::vector<std::string> values;
  std::istringstream lines(console_);
  // The space ends the name, so asking for "rate" does not match "@@rates 1". Text before the mark
  // is ignored: "x@@rate 9600" gives "9600".
  const std::string prefix = "@@" + std::string(name) + " ";
  for (std::string line; std::getline(lines, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const auto at = line.find(prefix);
    if (at != std::string::npos) values.push_back(line.substr(at + prefix.size()));
  }
  return values;
}

std::string GuestMachine::last_said(std::string_view name) const {
  const std::vector<std::string> values = said(name);
  // Nothing said and an empty value both come back as an empty string.
  return values.empty() ? std::string() : values.back();
}

}  // namespace vqr::guest
