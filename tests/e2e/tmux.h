// The program on a real terminal emulator: a tmux server of the test's own
// (its socket in a temporary directory) with one window that runs a command.
// Keys go in by tmux's key names, so KP0 is whatever tmux sends for the
// keypad's 0 in the mode the program left the terminal in; the window is read
// back as tmux holds it, as text or with its SGR colour codes.
//
// Facts this rests on:
// - tmux sends a keypad key as ESC O p ... in application keypad mode and as
//   its plain character otherwise; #{keypad_flag} tells the mode, and
//   #{cursor_flag} whether the cursor is shown.
// - With remain-on-exit the window stays after its command ends: its last
//   screen and its modes can still be read (the cursor aside, which tmux
//   hides in a dead window).
// - Every tmux command is one client that ends when the command is done, so
//   each call here runs one to its end; a wait asks again until what it
//   waits for shows, up to a safety timeout.
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "harness.h"

namespace vqr::e2e {

struct TmuxOptions {
  std::vector<std::string> command;                      // the window's program and arguments
  std::string cwd;                                       // empty: the test's own
  std::vector<std::pair<std::string, std::string>> env;  // added to, or replacing, the base
  std::string term = "tmux-256color";                    // TERM inside the window
  int cols = 80;
  int rows = 25;
};

class Tmux {
 public:
  explicit Tmux(TmuxOptions options);
  ~Tmux();
  Tmux(const Tmux&) = delete;
  Tmux& operator=(const Tmux&) = delete;

  // Why the window could not be made; empty when it runs or ran.
  const std::string& error() const { return error_; }

  // Sends keys by tmux's names ("KP0", "Enter", "C-z", "x").
  void keys(const std::vector<std::string>& names);
  // Sends bytes as they are, as a terminal sends its reports and answers.
  void bytes(std::string_view bytes);
  // Gives the window a new size; its program gets SIGWINCH.
  void resize(int cols, int rows);
  // The window's rows 1..rows, each with its trailing blanks; with `colours`
  // each cell's SGR codes come before it where they change (capture-pane -e).
  std::vector<std::string> screen(bool colours = false) const;
  // Row `row` (1-based) as text.
  std::string row(int row) const;
  // Cells `col`..`col + width - 1` of row `row` (1-based), blanks as spaces.
  std::string cells(int row, int col, int width) const;
  // Whether any row holds `text`.
  bool shows(const std::string& text) const;
  // A tmux format of the window, e.g. "#{keypad_flag}".
  std::string format(const std::string& format) const;
  bool keypad_mode() const { return format("#{keypad_flag}") == "1"; }
  bool cursor_shown() const { return format("#{cursor_flag}") == "1"; }
  // The process the window runs.
  pid_t pid() const;
  // Whether the window's command has ended. (tmux does not always learn its
  // exit status: the end-to-end tests on libvterm check that.)
  bool ended() const;

  // Asks again until `done` holds; false if the safety timeout came first.
  bool wait_for(const std::function<bool()>& done, Duration safety = kSafetyTimeout) const;

 private:
  // Runs one tmux client with `args`; its standard output, or nothing when it
  // failed.
  std::optional<std::string> run(const std::vector<std::string>& args) const;

  TempDir dir_;
  std::string socket_;
  std::vector<std::string> env_;
  std::string error_;
};

}  // namespace vqr::e2e
