/*
 * Waiting for a condition and pumping for a set time both rest on pump_once, whose returned
 * wake-up instant serves as the measured end and as the test for time being up.
 */
#include "rig.h"

#include <poll.h>

#include <algorithm>

#include "core/clock.h"
#include "platform/wait_duration.h"

namespace vqr::bench {

std::optional<TimePoint> Rig::wait_for(const std::function<bool()>& done, Duration safety) {
  const TimePoint give_up = std::chrono::steady_clock::now() + safety;
  for (;;) {
    const TimePoint woke = pump_once(give_up);
    // Tested before the deadline, so a condition met on the very last wake-up still counts.
    if (done()) return woke;
    if (woke >= give_up) return std::nullopt;
    // Both must hold: a program that has exited may have left output that still satisfies the
    // condition.
    if (!process_.running() && process_.master_fd() < 0) return std::nullopt;
  }
}

void Rig::pump_until(TimePoint until) {
  while (pump_once(until) < until) {
  }
}

TimePoint Rig::pump_once(TimePoint until) {
  pollfd fds[3];
  nfds_t count = 0;
  const int terminal_fd = process_.master_fd();
  const int pid_fd = process_.pidfd();
  fds[count++] = {line_.master_fd(), line_.events(), 0};
  // Closed descriptors take no slot, so terminal_slot equal to pid_slot means that the terminal
  // was not polled.
  const nfds_t terminal_slot = count;
  if (terminal_fd >= 0) fds[count++] = {terminal_fd, POLLIN, 0};
  const nfds_t pid_slot = count;
  if (pid_fd >= 0) fds[count++] = {pid_fd, POLLIN, 0};

  TimePoint wake = until;
  if (const auto due = line_.deadline()) wake = std::min(wake, *due);
  const timespec timeout = timespec_of(wake - std::chrono::steady_clock::now());
  if (ppoll(fds, count, &timeout, nullptr) < 0) {
    for (pollfd& fd : fds) fd.revents = 0;  // EINTR: nothing is known to be ready
  }
  const TimePoint now = std::chrono::steady_clock::now();

  if (terminal_slot < pid_slot && fds[terminal_slot].revents != 0) process_.read_output();
  line_.handle(fds[0].revents, now);
  if (pid_slot < count && fds[pid_slot].revents != 0) {
    process_.read_output();  // what it wrote last, before its terminal closed
    process_.reap();
  }
  return now;
}

}  // namespace vqr::bench
