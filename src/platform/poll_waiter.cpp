#include "platform/poll_waiter.h"

#include <poll.h>

#include <cerrno>

#include "platform/signals.h"
#include "platform/wait_duration.h"

namespace vqr {

PollWaiter::PollWaiter(Clock& clock, TerminalInput* keys, LinePort& port)
    : clock_(clock), keys_(keys), port_(port) {}

void PollWaiter::wait_until(WakeOn events, TimePoint deadline) {
  if (keys_ == nullptr) events.key = false;
  // Whoever waits for a key has just read the keyboard: its input is read
  // again only once poll says more came or a pending Esc is due. A receive
  // waits a hundred times in a row, so every system call here counts.
  bool read_keys = false;
  for (;;) {
    throw_if_terminated();
    if (take_stop() && on_stop) on_stop();
    if (take_resize() && on_resize) on_resize();
    if (events.key) {
      if (read_keys) keys_->pump();
      read_keys = false;
      if (keys_->has_key() || keys_->ended()) return;
    }
    const TimePoint now = clock_.now();
    if (now >= deadline) return;
    if (before_block) before_block();

    // Slot 0 is the signal pipe's; a slot of 0 below is one not taken.
    pollfd fds[4];
    nfds_t count = 0;
    fds[count++] = {signal_wake_fd(), POLLIN, 0};
    const nfds_t key_slot = count;
    if (events.key) fds[count++] = {keys_->fd(), POLLIN, 0};
    nfds_t line_slot = 0;
    const int line_fd = port_.fd();
    const short wanted = port_.poll_events(events);
    const short arrival =
        !events.line_in && port_.wants_arrival() ? port_.poll_events({.line_in = true}) : 0;
    if (line_fd >= 0 && (wanted | arrival) != 0) {
      line_slot = count;
      fds[count++] = {line_fd, static_cast<short>(wanted | arrival), 0};
    }
    nfds_t watch_slot = 0;
    const int watch_fd = events.line_state ? port_.watch_fd() : -1;
    if (watch_fd >= 0) {
      watch_slot = count;
      fds[count++] = {watch_fd, POLLIN, 0};
    }

    TimePoint until = deadline;
    if (events.line_state) {
      if (auto again = port_.look_again_at(); again && *again < until) until = *again;
    }
    if (events.key) {
      if (auto decide = keys_->decision_deadline(); decide && *decide < until) until = *decide;
    }
    const timespec timeout = timespec_of(until - now);
    const int ready = ppoll(fds, count, &timeout, nullptr);
    if (ready < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (fds[0].revents != 0) {
      drain_signal_wake();
      continue;
    }
    if (watch_slot != 0 && fds[watch_slot].revents != 0) return;
    if (line_slot != 0 && fds[line_slot].revents != 0) {
      const short revents = fds[line_slot].revents;
      if (arrival != 0) port_.arrived(clock_.now());
      // What only the arrival watch asked for does not end the wait.
      if ((revents & wanted) != 0 ||
          (wanted != 0 && (revents & (POLLHUP | POLLERR | POLLNVAL)) != 0))
        return;
    }
    if (events.key) {
      const auto decide = keys_->decision_deadline();
      read_keys = fds[key_slot].revents != 0 || (decide && *decide <= clock_.now());
    }
  }
}

}  // namespace vqr
