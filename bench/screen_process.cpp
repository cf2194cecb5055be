#include "screen_process.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/utf8.h"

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

// The exit status, or 128 + the signal, as a shell reports it.
int decode_status(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

constexpr std::size_t kRecentKept = 4096;

}  // namespace

ScreenProcess::ScreenProcess(const ProcessOptions& options)
    : rows_(options.rows), cols_(options.cols) {
  vterm_ = vterm_new(rows_, cols_);
  vterm_set_utf8(vterm_, 1);
  vterm_output_set_callback(vterm_, &ScreenProcess::on_output, this);
  screen_ = vterm_obtain_screen(vterm_);
  vterm_screen_enable_altscreen(screen_, 1);
  vterm_screen_reset(screen_, 1);
  start(options);
}

ScreenProcess::~ScreenProcess() {
  stop();
  vterm_free(vterm_);
}

void ScreenProcess::start(const ProcessOptions& options) {
  winsize size{};
  size.ws_row = static_cast<unsigned short>(rows_);
  size.ws_col = static_cast<unsigned short>(cols_);
  int master = -1;
  int slave = -1;
  if (openpty(&master, &slave, nullptr, nullptr, &size) != 0) {
    error_ = std::string("openpty: ") + std::strerror(errno);
    return;
  }
  master_.reset(master);
  UniqueFd slave_fd(slave);
  fcntl(master, F_SETFD, FD_CLOEXEC);
  fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);
  fcntl(slave, F_SETFD, FD_CLOEXEC);

  // Everything the child needs is built before the fork: after it, only
  // async-signal-safe calls.
  std::vector<std::string> argv_text{options.binary};
  argv_text.insert(argv_text.end(), options.args.begin(), options.args.end());
  std::vector<std::string> env_text{"TERM=xterm-256color", "LANG=C.UTF-8"};
  for (char** entry = environ; *entry != nullptr; ++entry) {
    if (!replaced_variable(*entry)) env_text.emplace_back(*entry);
  }
  std::vector<char*> argv;
  for (std::string& arg : argv_text) argv.push_back(arg.data());
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (std::string& entry : env_text) envp.push_back(entry.data());
  envp.push_back(nullptr);
  const char* cwd = options.cwd.empty() ? nullptr : options.cwd.c_str();

  started_at_ = std::chrono::steady_clock::now();
  const pid_t pid = fork();
  if (pid < 0) {
    error_ = std::string("fork: ") + std::strerror(errno);
    return;
  }
  if (pid == 0) {
    setsid();
    ioctl(slave, TIOCSCTTY, 0);
    dup2(slave, STDIN_FILENO);
    dup2(slave, STDOUT_FILENO);
    dup2(slave, STDERR_FILENO);
    if (cwd != nullptr && chdir(cwd) != 0) _exit(126);
    execve(argv[0], argv.data(), envp.data());
    _exit(127);
  }
  pid_ = pid;
  master_open_ = true;
  pidfd_.reset(static_cast<int>(syscall(SYS_pidfd_open, pid, 0)));
  if (!pidfd_) error_ = std::string("pidfd_open: ") + std::strerror(errno);
}

void ScreenProcess::read_output() {
  if (!master_open_) return;
  char buffer[8192];
  for (;;) {
    const ssize_t n = ::read(master_.get(), buffer, sizeof buffer);
    if (n > 0) {
      const auto size = static_cast<std::size_t>(n);
      output_bytes_ += size;
      vterm_input_write(vterm_, buffer, size);
      recent_.append(buffer, size);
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
  int status = 0;
  if (waitpid(pid_, &status, WNOHANG) == pid_) exit_status_ = decode_status(status);
}

void ScreenProcess::send(std::string_view bytes) {
  if (master_open_) write_all(master_.get(), bytes.data(), bytes.size());
}

void ScreenProcess::on_output(const char* bytes, size_t size, void* self) {
  // The terminal's answers to the program's queries go back as typed input.
  static_cast<ScreenProcess*>(self)->send(std::string_view(bytes, size));
}

std::string ScreenProcess::row(int row) const {
  return text(row, 1, cols_);
}

std::string ScreenProcess::text(int row, int col, int width) const {
  std::string out;
  for (int c = col - 1; c < col - 1 + width && c < cols_; ++c) {
    VTermScreenCell cell{};
    vterm_screen_get_cell(screen_, VTermPos{row - 1, c}, &cell);
    if (cell.chars[0] == 0) {
      out += ' ';
      continue;
    }
    if (cell.chars[0] == static_cast<std::uint32_t>(-1)) continue;  // right half of a wide one
    for (int i = 0; i < VTERM_MAX_CHARS_PER_CELL && cell.chars[i] != 0; ++i) {
      append_utf8(out, cell.chars[i]);
    }
  }
  while (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

bool ScreenProcess::shows(std::string_view needle) const {
  for (int r = 1; r <= rows_; ++r) {
    if (row(r).find(needle) != std::string::npos) return true;
  }
  return false;
}

std::string ScreenProcess::dump() const {
  std::string out;
  for (int r = 1; r <= rows_; ++r) {
    char number[16];
    std::snprintf(number, sizeof number, "%2d|", r);
    out += number + row(r) + "\n";
  }
  return out;
}

void ScreenProcess::stop() {
  if (!running()) return;
  kill(pid_, SIGTERM);
  if (pidfd_) {
    pollfd p{pidfd_.get(), POLLIN, 0};
    ::poll(&p, 1, 1000);
  }
  int status = 0;
  if (waitpid(pid_, &status, WNOHANG) != pid_) {
    kill(pid_, SIGKILL);
    waitpid(pid_, &status, 0);
  }
  exit_status_ = decode_status(status);
}

}  // namespace vqr::bench
