#include "platform/terminal_keyboard.h"

#include <chrono>

#include "platform/signals.h"

namespace vqr {

namespace {

// How long bioskey(0) waits at a time when no key is being decided; bounded so
// that no waiter has to deal with an endless deadline.
constexpr std::chrono::hours kIdleWait{1};

}  // namespace

int TerminalKeyboard::bioskey(int cmd) {
  // Every wait on the line services the keyboard: a terminating signal is
  // seen here also where nothing blocks (a boot transfer on a fast line).
  throw_if_terminated();
  if (cmd == 1) {
    input_.pump();
    if (!input_.has_key()) return 0;
    return input_.front() == 0 ? -1 : input_.front();
  }
  if (cmd != 0) return 0;  // the shift state: no shift key is ever reported held
  for (;;) {
    input_.pump();
    if (input_.has_key()) {
      const int key = input_.front();
      input_.pop();
      return key;
    }
    const TimePoint deadline = input_.decision_deadline().value_or(clock_.now() + kIdleWait);
    waiter_.wait_until({.key = true}, deadline);
  }
}

}  // namespace vqr
