/*
 * Moves bytes between a pty master and a simulated controller, for a caller that polls. The caller
 * waits for events() until deadline(), then calls handle(), which reads at most what the rate
 * allows, feeds the controller and queues its due replies in out_. flush() writes that queue in
 * order and leaves the rest for a later POLLOUT.
 */
#include "controller_line.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace vqr::bench {

ControllerLine::ControllerLine(Duration byte_time) : pty_(sim::open_pty_pair()), rate_(byte_time) {
  error_ = pty_.error;
}

short ControllerLine::events() const {
  // While the rate sets a time for the next byte, POLLIN stays out, or poll would keep waking for
  // bytes that may not be read yet; deadline() brings the caller back instead.
  const short in = rate_.next_at() ? 0 : POLLIN;
  return out_.empty() ? in : static_cast<short>(in | POLLOUT);
}

std::optional<TimePoint> ControllerLine::deadline() const {
  auto due = controller_.next_due();
  if (const auto next_byte = rate_.next_at(); next_byte && (!due || *next_byte < *due)) {
    due = next_byte;
  }
  return due;
}

void ControllerLine::handle(short revents, TimePoint now) {
  const std::size_t allowed = rate_.allowed(now);
  if ((revents & POLLIN) || rate_.next_at()) {
    sim::Bytes in;
    unsigned char buffer[65536];
    for (;;) {
      // Each read takes at most room, so in.size() never passes allowed and the unsigned
      // subtraction cannot wrap.
      const std::size_t room = std::min(sizeof buffer, allowed - in.size());
      if (room == 0) break;
      const ssize_t n = ::read(pty_.master.get(), buffer, room);
      if (n > 0) {
        in.insert(in.end(), buffer, buffer + n);
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      break;  // EAGAIN; EIO cannot happen while the bench holds the slave
    }
    rate_.took(now, in.size(), allowed);
    if (!in.empty()) {
      if (!first_arrival_) first_arrival_ = now;
      last_arrival_ = now;
      received_ += in.size();
      controller_.receive(in, now);
    }
  }
  const sim::Bytes due = controller_.take_due(now);
  if (!due.empty()) {
    out_.insert(out_.end(), due.begin(), due.end());
    last_reply_ = std::chrono::steady_clock::now();
  }
  flush();
}

TimePoint ControllerLine::send_now(const sim::Bytes& bytes) {
  out_.insert(out_.end(), bytes.begin(), bytes.end());
  const TimePoint at = std::chrono::steady_clock::now();
  flush();
  return at;
}

void ControllerLine::flush() {
  while (!out_.empty()) {
    const ssize_t n = ::write(pty_.master.get(), out_.data(), out_.size());
    if (n > 0) {
      out_.erase(out_.begin(), out_.begin() + n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    return;  // EAGAIN: the rest goes out on POLLOUT
  }
}

}  // namespace vqr::bench
