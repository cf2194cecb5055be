#include "platform/terminal_input.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>

#include "core/keyboard.h"

namespace vqr {

TerminalInput::TerminalInput(int fd, Clock& clock) : fd_(fd), clock_(clock) {}

// Reads only after poll says input is there, so the descriptor's flags stay as
// they are: O_NONBLOCK would also reach the terminal's output, which shares the
// open file, and make the screen's writes fail with EAGAIN.
void TerminalInput::pump() {
  char buffer[256];
  // Once kTypeAhead keys wait, the rest stays in the terminal's own queue
  // until they are taken: memory stays flat whatever floods the input (at
  // most one read's keys more).
  while (!ended_ && keys_.size() < kTypeAhead) {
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
      keep_keys(clock_.now());
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      ended_ = true;  // end of file, or EIO after a hang-up
    }
  }
  // Once the input has ended no byte can continue what is pending.
  const std::optional<TimePoint> deadline = decoder_.deadline();
  keep_keys(ended_ && deadline ? *deadline : clock_.now());
}

void TerminalInput::keep_keys(TimePoint now) {
  for (int key : decoder_.take(now)) {
    if (!blind_ || key == kKeyEsc) keys_.push_back(key);
  }
}

int TerminalInput::front() const {
  if (!keys_.empty()) return keys_.front();
  return ended_ ? kKeyEsc : 0;
}

void TerminalInput::pop() {
  if (!keys_.empty()) keys_.pop_front();
}

std::optional<TimePoint> TerminalInput::decision_deadline() const {
  return decoder_.deadline();
}

}  // namespace vqr
