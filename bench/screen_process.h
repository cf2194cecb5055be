// A program under measurement on a pseudo-terminal of its own, its screen read
// through libvterm as an xterm would show it.
//
// Facts this rests on:
// - The program is a whole process: its CPU time and resident memory are read
//   from /proc by its pid, and its exit is seen through a pidfd.
// - The bench keeps no descriptor of the terminal's slave, so once the program
//   has gone the master reads EIO and polls as hung up; from then on the master
//   is no longer polled.
// - The instant a program "starts" is taken just before the fork, so start-up
//   figures include fork, exec, the dynamic loader and the program's own set-up.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/unique_fd.h"
#include "vterm_screen.h"

namespace vqr::bench {

using TimePoint = std::chrono::steady_clock::time_point;

struct ProcessOptions {
  std::string binary;
  std::vector<std::string> args;  // after the program name
  std::string cwd;                // empty: the bench's own
  int rows = 25;
  int cols = 80;
};

class ScreenProcess {
 public:
  // Starts the program with TERM=xterm-256color and LANG=C.UTF-8; error() says
  // why when it could not be started.
  explicit ScreenProcess(const ProcessOptions& options);
  // Ends a program still running (SIGTERM, then SIGKILL) and reaps it.
  ~ScreenProcess();
  ScreenProcess(const ScreenProcess&) = delete;
  ScreenProcess& operator=(const ScreenProcess&) = delete;

  const std::string& error() const { return error_; }
  pid_t pid() const { return pid_; }
  TimePoint started_at() const { return started_at_; }

  // The terminal's master while output can still come, else -1.
  int master_fd() const { return master_open_ ? master_.get() : -1; }
  // The pidfd while the program runs, else -1.
  int pidfd() const { return running() ? pidfd_.get() : -1; }
  // Reads what the program wrote and puts it on the screen.
  void read_output();
  // Reaps the program once its pidfd reported the exit.
  void reap();

  // Types bytes at the keyboard.
  void send(std::string_view bytes);

  // Row `row` (1-based), every cell as UTF-8, trailing blanks cut.
  std::string row(int row) const { return text(row, 1, screen_.cols()); }
  // `width` cells from (row, col), trailing blanks cut.
  std::string text(int row, int col, int width) const;
  // Whether any row holds `needle`.
  bool shows(std::string_view needle) const { return screen_.shows(needle); }
  // All rows, numbered, for a report of what went wrong.
  std::string dump() const { return screen_.dump(); }
  // Every byte the program wrote to its terminal, counted.
  std::uint64_t output_bytes() const { return output_bytes_; }
  // The last bytes it wrote (for recognising a banner).
  const std::string& recent_output() const { return recent_; }

  bool running() const { return pid_ > 0 && !exit_status_; }
  // The exit status, or 128 + the signal that ended the program.
  std::optional<int> exit_status() const { return exit_status_; }
  // Sends SIGTERM and, if that does not end it within a second, SIGKILL.
  void stop();

 private:
  void start(const ProcessOptions& options);

  support::VtermScreen screen_;
  UniqueFd master_;
  bool master_open_ = false;
  UniqueFd pidfd_;
  pid_t pid_ = -1;
  TimePoint started_at_{};
  std::optional<int> exit_status_;
  std::uint64_t output_bytes_ = 0;
  std::string recent_;
  std::string error_;
};

}  // namespace vqr::bench
