// The waiter of the real machine: blocks in poll(2) on the terminal's input,
// the line (a tty or a socket) and the signal pipe together, until the deadline or the
// first event asked for. Before it blocks it lets the screen be shown, so the
// operator always sees the state the program waits in.
#pragma once

#include <functional>

#include "core/clock.h"
#include "core/waiter.h"
#include "platform/line_port.h"
#include "platform/terminal_input.h"

namespace vqr {

class PollWaiter : public Waiter {
 public:
  // `keys` may be null (no terminal: waits never end on a key).
  PollWaiter(Clock& clock, TerminalInput* keys, LinePort& port);
  void wait_until(WakeOn events, TimePoint deadline) override;

  // Run before each block: show the screen.
  std::function<void()> before_block;
  // Run when the terminal was resized.
  std::function<void()> on_resize;
  // Run when a stop was asked for (Ctrl-Z); the stop is left to it.
  std::function<void()> on_stop;

 private:
  Clock& clock_;
  TerminalInput* keys_;
  LinePort& port_;
};

}  // namespace vqr
