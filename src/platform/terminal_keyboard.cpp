#include "platform/terminal_keyboard.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

#include "platform/signals.h"

namespace vqr {

namespace {

// How long bioskey(0) waits at a time when no key is being decided; bounded so
// that no waiter has to deal with an endless deadline.
constexpr std::chrono::hours kIdleWait{1};

// Blocks until input arrives at `fd` or until `deadline`; used when no waiter
// is attached.
void poll_until(int fd, Clock& clock, TimePoint deadline) {
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - clock.now());
  if (left.count() <= 0) return;
  pollfd p{fd, POLLIN, 0};
  ::poll(&p, 1, static_cast<int>(left.count()));
}

}  // namespace

TerminalKeyboard::TerminalKeyboard(int fd, Clock& clock) : fd_(fd), clock_(clock) {}

// Reads only after poll says input is there, so the descriptor's flags stay as
// they are: O_NONBLOCK would also reach the terminal's output, which shares the
// open file, and make the screen's writes fail with EAGAIN.
void TerminalKeyboard::pump() {
  char buffer[256];
  while (!ended_) {
    pollfd p{fd_, POLLIN, 0};
    const int ready = ::poll(&p, 1, 0);
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) break;
    if ((p.revents & POLLIN) == 0) {
      ended_ = true;  // hang-up or error with nothing left to read
      break;
    }
    const ssize_t n = ::read(fd_, buffer, sizeof buffer);
    if (n > 0) {
      decoder_.feed(std::string_view(buffer, static_cast<std::size_t>(n)), clock_.now());
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      ended_ = true;  // end of file, or EIO after a hang-up
    }
  }
  // Once the input has ended no byte can continue what is pending.
  const std::optional<TimePoint> deadline = decoder_.deadline();
  const TimePoint now = ended_ && deadline ? *deadline : clock_.now();
  for (int key : decoder_.take(now)) keys_.push_back(key);
}

int TerminalKeyboard::bioskey(int cmd) {
  // Every wait on the line services the keyboard: a terminating signal is
  // seen here also where nothing blocks (a boot transfer on a fast line).
  throw_if_terminated();
  if (cmd == 1) {
    pump();
    if (keys_.empty()) return ended_ ? kKeyEsc : 0;
    return keys_.front() == 0 ? -1 : keys_.front();
  }
  if (cmd != 0) return 0;  // the shift state: no shift key is ever reported held
  for (;;) {
    pump();
    if (!keys_.empty()) {
      const int key = keys_.front();
      keys_.pop_front();
      return key;
    }
    if (ended_) return kKeyEsc;
    const TimePoint deadline = decision_deadline().value_or(clock_.now() + kIdleWait);
    if (waiter_ != nullptr) {
      waiter_->wait_until({.key = true}, deadline);
    } else {
      poll_until(fd_, clock_, deadline);
    }
  }
}

std::optional<TimePoint> TerminalKeyboard::decision_deadline() const {
  return decoder_.deadline();
}

}  // namespace vqr
