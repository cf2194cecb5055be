/*
 * Drives a private tmux server by starting one short-lived client process per request and reading
 * what that client prints. The constructor starts the server and its window; later calls reach the
 * same server through the socket path and environment kept in the object. Input calls drop the
 * client's result, so a failed one shows only when a later wait does not come true. Screen and
 * format queries turn a failed client into empty text, which the waits simply ask about again.
 */
#include "tmux.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <sstream>

#include "core/utf8.h"
#include "platform/unique_fd.h"
#include "spawn.h"

namespace vqr::e2e {

namespace {

// Between two looks at the window while waiting for it to change.
constexpr timespec kLookAgain{0, 10'000'000};

}  // namespace

Tmux::Tmux(TmuxOptions options) : socket_(dir_.path() + "/socket") {
  if (std::string(TMUX_BINARY).empty()) {
    error_ = "tmux is missing (tools/setup installs it)";
    return;
  }
  // The tmux server's environment, which its window's command inherits (TERM
  // aside, which tmux sets to its default-terminal): nothing of the test's
  // own terminal (TERM, COLORTERM, NO_COLOR).
  env_ = login_environment(options.env);
  // The options before the window starts, so that none of its life is missed.
  const std::string config =
      dir_.write("tmux.conf", "set -g remain-on-exit on\nset -g default-terminal " + options.term +
                                  "\nset -g status off\nset -g escape-time 0\n");
  // `run` puts its own global options first, so -f must stay ahead of new-session. The size is
  // given because a detached window has no client terminal to take it from.
  std::vector<std::string> args = {"-f",          config,
                                   "new-session", "-d",
                                   "-x",          std::to_string(options.cols),
                                   "-y",          std::to_string(options.rows)};
  if (!options.cwd.empty()) args.insert(args.end(), {"-c", options.cwd});
  // The command goes last: tmux takes what follows new-session's own options as the program to
  // run.
  args.insert(args.end(), options.command.begin(), options.command.end());
  if (!run(args)) error_ = "tmux could not start the window";
}

Tmux::~Tmux() {
  // Members are destroyed after this body, so the socket's directory still exists when the client
  // connects.
  if (error_.empty()) run({"kill-server"});
}

void Tmux::keys(const std::vector<std::string>& names) {
  std::vector<std::string> args = {"send-keys"};
  args.insert(args.end(), names.begin(), names.end());
  run(args);
}

void Tmux::bytes(std::string_view bytes) {
  std::vector<std::string> args = {"send-keys", "-H"};
  for (char b : bytes) {
    char hex[3];
    // The cast keeps bytes from 0x80 up at two digits; a negative char would be widened to
    // ffffff.. and cut to "ff".
    std::snprintf(hex, sizeof hex, "%02x", static_cast<unsigned char>(b));
    args.emplace_back(hex);
  }
  run(args);
}

void Tmux::resize(int cols, int rows) {
  run({"resize-window", "-x", std::to_string(cols), "-y", std::to_string(rows)});
}

std::vector<std::string> Tmux::screen(bool colours) const {
  std::vector<std::string> args = {"capture-pane", "-p", "-N"};
  if (colours) args.push_back("-e");
  std::vector<std::string> rows;
  std::istringstream lines(run(args).value_or(""));
  for (std::string line; std::getline(lines, line);) rows.push_back(line);
  return rows;
}

std::string Tmux::row(int row) const {
  const std::vector<std::string> rows = screen();
  return row >= 1 && row <= static_cast<int>(rows.size()) ? rows[row - 1] : std::string();
}

std::string Tmux::cells(int row, int col, int width) const {
  const std::string line = this->row(row);
  // A cell is one UTF-8 character; a stray byte counts as one.
  auto next = [&line](std::size_t at) {
    return at + std::max<std::size_t>(1, utf8_length(std::string_view(line).substr(at)));
  };
  std::size_t from = 0;
  // Stops at the line's end, so a column past it yields only blanks. For "ab", column 2 and width
  // 3, `from` is 1, one cell is taken and two spaces are added.
  for (int c = 1; c < col && from < line.size(); ++c) from = next(from);
  std::size_t to = from;
  int taken = 0;
  for (; taken < width && to < line.size(); ++taken) to = next(to);
  return line.substr(from, to - from) + std::string(static_cast<std::size_t>(width - taken), ' ');
}

bool Tmux::shows(const std::string& text) const {
  for (const std::string& line : screen()) {
    if (line.find(text) != std::string::npos) return true;
  }
  return false;
}

std::string Tmux::format(const std::string& format) const {
  std::string out = run({"display-message", "-p", format}).value_or("");
  // The client ends its answer with a newline, which would break comparisons such as the one with
  // "1".
  if (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

pid_t Tmux::pid() const {
  return static_cast<pid_t>(std::atoi(format("#{pane_pid}").c_str()));
}

bool Tmux::ended() const {
  return format("#{pane_dead}") == "1";
}

bool Tmux::wait_for(const std::function<bool()>& done, Duration safety) const {
  const auto deadline = std::chrono::steady_clock::now() + safety;
  while (!done()) {
    // Checked after `done`, so a condition that already holds succeeds even with no time left.
    if (!error_.empty() || std::chrono::steady_clock::now() >= deadline) return false;
    nanosleep(&kLookAgain, nullptr);
  }
  return true;
}

std::optional<std::string> Tmux::run(const std::vector<std::string>& args) const {
  int out[2];
  if (::pipe2(out, O_CLOEXEC) != 0) return std::nullopt;
  UniqueFd read_end(out[0]);
  UniqueFd write_end(out[1]);
  std::vector<std::string> all = {"-u", "-S", socket_};
  all.insert(all.end(), args.begin(), args.end());
  std::string error;
  const int child_out = write_end.get();
  const pid_t pid = support::spawn(
      TMUX_BINARY, all, env_, "",
      [child_out] {
        ::dup2(child_out, 1);
        ::setsid();  // no terminal of the test's: the client needs none
      },
      error);
  // The parent's copy must be closed, or the read loop would never see end of file.
  write_end.reset();
  if (pid < 0) return std::nullopt;
  std::string text;
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(read_end.get(), buffer, sizeof buffer);
    if (n > 0) {
      text.append(buffer, static_cast<std::size_t>(n));
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      break;
    }
  }
  int status = 0;
  // Reaped only after the pipe is drained: a client with more output than the pipe holds would
  // otherwise block and never exit.
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (!error.empty() || support::exit_status_of(status) != 0) return std::nullopt;
  return text;
}

}  // namespace vqr::e2e
