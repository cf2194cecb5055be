#include "platform/poll_waiter.h"

#include <poll.h>

#include <cerrno>

#include "platform/signals.h"

namespace vqr {

PollWaiter::PollWaiter(Clock& clock, TerminalKeyboard* keyboard, const TermiosPort& port)
    : clock_(clock), keyboard_(keyboard), port_(port) {}

void PollWaiter::wait_until(WakeOn events, TimePoint deadline) {
  if (keyboard_ == nullptr) events.key = false;
  for (;;) {
    throw_if_terminated();
    if (take_resize() && on_resize) on_resize();
    if (events.key) {
      keyboard_->pump();
      if (keyboard_->has_key() || keyboard_->ended()) return;
    }
    const TimePoint now = clock_.now();
    if (now >= deadline) return;
    if (before_block) before_block();

    pollfd fds[3];
    nfds_t count = 0;
    fds[count++] = {signal_wake_fd(), POLLIN, 0};
    const nfds_t key_slot = count;
    if (events.key) fds[count++] = {keyboard_->fd(), POLLIN, 0};
    const nfds_t line_slot = count;
    const int line_fd = port_.fd();
    if (line_fd >= 0 && (events.line_in || events.line_out)) {
      const short wanted =
          static_cast<short>((events.line_in ? POLLIN : 0) | (events.line_out ? POLLOUT : 0));
      fds[count++] = {line_fd, wanted, 0};
    }

    TimePoint until = deadline;
    if (events.key) {
      if (auto decide = keyboard_->decision_deadline(); decide && *decide < until) until = *decide;
    }
    const auto left = until - now;
    timespec timeout{};
    if (left > SteadyClock::duration::zero()) {
      const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
      timeout.tv_sec = static_cast<time_t>(ns / 1000000000);
      timeout.tv_nsec = static_cast<long>(ns % 1000000000);
    }
    const int ready = ppoll(fds, count, &timeout, nullptr);
    if (ready < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (fds[0].revents != 0) {
      drain_signal_wake();
      continue;
    }
    if (line_slot < count && fds[line_slot].revents != 0) return;
    if (key_slot < line_slot && fds[key_slot].revents != 0) continue;  // decoded at the loop's top
  }
}

}  // namespace vqr
