// Blocking waits. Every wait of the program blocks here until its deadline or
// until one of the events it names arrives; nothing spins.
#pragma once

#include "core/clock.h"

namespace vqr {

// What ends a wait early.
struct WakeOn {
  bool key = false;       // a key can be taken
  bool line_in = false;   // a byte can be received
  bool line_out = false;  // a byte can be handed to the line
  // The line has carried enough of what it was handed. No descriptor tells
  // this: the deadline is when the line's rate says it has.
  bool line_room = false;
  // The port may have been lost (hung up, unplugged, its connection closed),
  // or its lost device may be back: see SerialPort::check_presence.
  bool line_state = false;
};

class Waiter {
 public:
  virtual ~Waiter() = default;
  // Returns at `deadline` (monotonic) or when one of the `events` is ready,
  // whichever comes first; returns at once when one is ready already.
  virtual void wait_until(WakeOn events, TimePoint deadline) = 0;
};

}  // namespace vqr
