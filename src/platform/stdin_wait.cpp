/*
 * Puts the terminal into single-key mode, polls it together with the signal wake pipe, then
 * restores the saved settings, never reading the input itself.
 */
#include "platform/stdin_wait.h"

#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>

#include "platform/signals.h"

namespace vqr {

void wait_for_key_without_taking_it() {
  if (!isatty(STDIN_FILENO)) return;
  termios saved{};
  if (tcgetattr(STDIN_FILENO, &saved) != 0) return;
  // One key, not one line, makes input ready; nothing is echoed.
  termios single = saved;
  single.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
  single.c_cc[VMIN] = 1;
  single.c_cc[VTIME] = 0;
  tcsetattr(STDIN_FILENO, TCSANOW, &single);
  for (;;) {
    pollfd fds[2] = {{STDIN_FILENO, POLLIN, 0}, {signal_wake_fd(), POLLIN, 0}};
    const nfds_t count = signal_wake_fd() >= 0 ? 2 : 1;
    const int ready = poll(fds, count, -1);
    if (ready < 0 && errno == EINTR) continue;
    // Nonzero revents includes POLLHUP and POLLERR, so a hung-up terminal ends the wait too.
    if (ready <= 0 || fds[0].revents != 0) break;
    if (termination_signal() != 0) break;
    drain_signal_wake();  // a resize: keep waiting
  }
  // TCSANOW keeps the unread key; TCSAFLUSH would discard it.
  tcsetattr(STDIN_FILENO, TCSANOW, &saved);
}

}  // namespace vqr
