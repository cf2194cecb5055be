// The keyboard service on a terminal: the keys of a TerminalInput, with
// bioskey(0) blocking in the waiter until one is decided. Once the terminal is
// gone, Esc is always waiting (see TerminalInput).
#pragma once

#include "core/keyboard.h"
#include "core/waiter.h"
#include "platform/terminal_input.h"

namespace vqr {

class TerminalKeyboard : public Keyboard {
 public:
  // `waiter` is where bioskey(0) blocks; it wakes on the input's keys.
  TerminalKeyboard(TerminalInput& input, Clock& clock, Waiter& waiter)
      : input_(input), clock_(clock), waiter_(waiter) {}

  int bioskey(int cmd) override;

 private:
  TerminalInput& input_;
  Clock& clock_;
  Waiter& waiter_;
};

}  // namespace vqr
