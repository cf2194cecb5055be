// The terminal's input: raw bytes from the terminal, decoded into BIOS key
// codes by a KeyDecoder and kept in order until taken. It never blocks: the
// waiter blocks on its descriptor, and the keyboard takes its keys.
// Once the terminal is gone (hang-up or end of input) and the keys it sent
// before are taken, Esc is always waiting, so that a vanished terminal ends
// the program through its normal way out instead of leaving a wait that hangs
// or spins.
#pragma once

#include <deque>
#include <optional>

#include "core/clock.h"
#include "core/key_decoder.h"

namespace vqr {

class TerminalInput {
 public:
  // Keys kept typed ahead, as many as the PC's keyboard buffer holds.
  static constexpr std::size_t kTypeAhead = 15;

  TerminalInput(int fd, Clock& clock);

  int fd() const { return fd_; }
  // Reads what the terminal has sent so far, without blocking, and keeps the
  // keys it completes by now.
  void pump();
  // Whether a decoded key is waiting (after pump()); always once the input
  // has ended, as Esc then waits.
  bool has_key() const { return !keys_.empty() || ended_; }
  // The waiting key, without taking it (Esc once the input has ended); 0 when
  // none waits.
  int front() const;
  // Takes the waiting key; front() tells which.
  void pop();
  // The instant at which pending bytes become a key without more input (a
  // lone Esc), if any.
  std::optional<TimePoint> decision_deadline() const;
  // True once the terminal's input has ended (hang-up or end of file).
  bool ended() const { return ended_; }
  // While set (the terminal is too small to show the screens), keys decoded
  // are dropped, Esc aside: the operator cannot see what they would do, and a
  // key typed blind must not act once the screens show again.
  void set_blind(bool blind) { blind_ = blind; }

 private:
  int fd_;
  Clock& clock_;
  KeyDecoder decoder_;
  // Keeps the keys the decoder completes by `now`.
  void keep_keys(TimePoint now);

  std::deque<int> keys_;
  bool ended_ = false;
  bool blind_ = false;
};

}  // namespace vqr
