// The keyboard service on a terminal: raw bytes from the terminal's input,
// decoded into BIOS key codes by a KeyDecoder, kept in order until taken.
// Once the terminal is gone (hang-up or end of input) and the keys it sent
// before are taken, Esc is always waiting: bioskey(1) reports it and bioskey(0)
// returns it, so that a vanished terminal ends the program through its normal
// way out instead of leaving a wait that hangs or spins.
#pragma once

#include <deque>

#include "platform/clock.h"
#include "platform/key_decoder.h"
#include "platform/keyboard.h"
#include "platform/waiter.h"

namespace vqr {

class TerminalKeyboard : public Keyboard {
 public:
  TerminalKeyboard(int fd, Clock& clock);
  // The waiter that bioskey(0) blocks in; without one it blocks in poll on
  // the terminal's input.
  void attach(Waiter& waiter) { waiter_ = &waiter; }

  int bioskey(int cmd) override;

  int fd() const { return fd_; }
  // Reads what the terminal has sent so far, without blocking, and keeps the
  // keys it completes by now.
  void pump();
  // Whether a decoded key is waiting (after pump()); always once the input
  // has ended, as Esc then waits.
  bool has_key() const { return !keys_.empty() || ended_; }
  // The instant at which pending bytes become a key without more input (a
  // lone Esc), if any.
  std::optional<TimePoint> decision_deadline() const;
  // True once the terminal's input has ended (hang-up or end of file).
  bool ended() const { return ended_; }

 private:
  int fd_;
  Clock& clock_;
  Waiter* waiter_ = nullptr;
  KeyDecoder decoder_;
  std::deque<int> keys_;
  bool ended_ = false;
};

}  // namespace vqr
