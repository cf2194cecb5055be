/*
 * Starts a program on a pseudo-terminal of its own, feeds what it writes into a screen model and
 * ends it on destruction. The constructor opens the terminal and spawns the program; read_output()
 * then drains the master until it would block, and reap() or stop() records the exit status.
 * master_open_ gates both reading and sending: it is set after a successful spawn and cleared once
 * the terminal reports its end.
 */
#include "screen_process.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "spawn.h"

extern char** environ;

namespace vqr::bench {

namespace {

// Variables that would make the program's terminal differ from run to run.
bool replaced_variable(std::string_view entry) {
  for (std::string_view name : {"TERM=", "LANG=", "LANGUAGE=", "COLUMNS=", "LINES=", "LC_"}) {
    if (entry.substr(0, name.size()) == name) return true;
  }
  return false;
}

// Writes all of `bytes` to a non-blocking descriptor, waiting in poll while it is full.
void write_all(int fd, const char* bytes, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, bytes, size);
    if (n > 0) {
      bytes += n;
      size -= static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) {
      pollfd p{fd, POLLOUT, 0};
      ::poll(&p, 1, 1000);
      continue;
    }
    return;  // the program has gone; what it would have read does not matter
  }
}

constexpr std::size_t kRecentKept = 4096;

}  // namespace

ScreenProcess::ScreenProcess(const ProcessOptions& options)
    // The terminal's answers to the program's queries go back as typed input.
    : screen_(options.rows, options.cols, [this](std::string_view answer) { send(answer); }) {
  start(options);
}

ScreenProcess::~ScreenProcess() {
  stop();
}

void ScreenProcess::start(const ProcessOptions& options) {
  winsize size{};
  size.ws_row = static_cast<unsigned short>(screen_.rows());
  size.ws_col = static_cast<unsigned short>(screen_.cols());
  int master = -1;
  int slave = -1;
  if (openpty(&master, &slave, nullptr, nullptr, &size) != 0) {
    error_ = std::string("openpty: ") + std::strerror(errno);
    return;
  }
  master_.reset(master);
  // The parent's copy has to close once the child has its own; while it stayed open, the master
  // would not report the child's end with EIO.
  UniqueFd slave_fd(slave);
  fcntl(master, F_SETFD, FD_CLOEXEC);
  fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);
  fcntl(slave, F_SETFD, FD_CLOEXEC);

  std::vector<std::string> env{"TERM=xterm-256color", "LANG=C.UTF-8"};
  for (char** entry = environ; *entry != nullptr; ++entry) {
    if (!replaced_variable(*entry)) env.emplace_back(*entry);
  }
  started_at_ = std::chrono::steady_clock::now();
  const pid_t pid = support::spawn(
      options.binary, options.args, std::move(env), options.cwd,
      [slave] {
        // TIOCSCTTY works for a session leader without a controlling terminal, so setsid comes
        // first. The dup2 copies do not inherit close-on-exec and survive the exec, while slave
        // itself is closed by it.
        setsid();
        ioctl(slave, TIOCSCTTY, 0);
        dup2(slave, STDIN_FILENO);
        dup2(slave, STDOUT_FILENO);
        dup2(slave, STDERR_FILENO);
      },
      error_);
  if (pid < 0) return;
  pid_ = pid;
  master_open_ = true;
  pidfd_ = support::open_pidfd(pid, error_);
}

void ScreenProcess::read_output() {
  if (!master_open_) return;
  char buffer[8192];
  for (;;) {
    const ssize_t n = ::read(master_.get(), buffer, sizeof buffer);
    if (n > 0) {
      const auto size = static_cast<std::size_t>(n);
      output_bytes_ += size;
      screen_.feed(std::string_view(buffer, size));
      recent_.append(buffer, size);
      // Trimmed at twice the kept size, so the front is not erased after every read: past 8,192
      // bytes it drops to the last 4,096.
      if (recent_.size() > 2 * kRecentKept) recent_.erase(0, recent_.size() - kRecentKept);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) return;
    master_open_ = false;  // EIO: the program and its descendants closed the terminal
    return;
  }
}

void ScreenProcess::reap() {
  if (!running()) return;
  exit_status_ = support::reaped(pid_);
}

void ScreenProcess::send(std::string_view bytes) {
  if (master_open_) write_all(master_.get(), bytes.data(), bytes.size());
}

std::string ScreenProcess::text(int row, int col, int width) const {
  // Columns count from 1: at column 71 of 80 at most 80 - 71 + 1 = 10 cells are left, whatever
  // width asks for.
  std::string text = screen_.cells(row, col, std::min(width, screen_.cols() - col + 1));
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

void ScreenProcess::stop() {
  if (!running()) return;
  kill(pid_, SIGTERM);
  if (pidfd_) {
    pollfd p{pidfd_.get(), POLLIN, 0};
    ::poll(&p, 1, 1000);
  }
  int status = 0;
  // With a pidfd, SIGTERM gets up to a second to work. A child still alive then is killed, and the
  // blocking waitpid collects it so that no zombie stays.
  if (waitpid(pid_, &status, WNOHANG) != pid_) {
    kill(pid_, SIGKILL);
    waitpid(pid_, &status, 0);
  }
  exit_status_ = support::exit_status_of(status);
}

}  // namespace vqr::bench
