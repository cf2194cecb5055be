#include "controller_line.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>

namespace vqr::bench {

ControllerLine::ControllerLine() : pty_(sim::open_pty_pair()) {
  error_ = pty_.error;
}

short ControllerLine::events() const {
  return out_.empty() ? POLLIN : POLLIN | POLLOUT;
}

void ControllerLine::handle(short revents, TimePoint now) {
  if (revents & POLLIN) {
    sim::Bytes in;
    unsigned char buffer[65536];
    for (;;) {
      const ssize_t n = ::read(pty_.master.get(), buffer, sizeof buffer);
      if (n > 0) {
        in.insert(in.end(), buffer, buffer + n);
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      break;  // EAGAIN; EIO cannot happen while the bench holds the slave
    }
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
