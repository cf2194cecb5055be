// When the bytes handed to a port have gone out on its line. A byte takes the
// line's byte time (start bit, data bits, parity bit and stop bits at the
// baud rate: 11 bits at 9600 baud are 1.146 ms, 872.7 bytes a second), one
// after another, from the moment it was handed over or the moment the line
// finished the byte before it, whichever is later. A port that cannot tell
// what its device still holds (a pty reports an empty queue, a network
// server's buffers are out of sight) knows from this at least what the line
// cannot have carried yet.
#pragma once

#include <cstddef>

#include "core/clock.h"

namespace vqr {

class LinePacer {
 public:
  // Zero: no line rate known, every byte counts as gone at once.
  void set_byte_time(Duration byte_time) { byte_time_ = byte_time; }
  Duration byte_time() const { return byte_time_; }

  // `count` bytes were handed over at `now`.
  void handed(TimePoint now, std::size_t count = 1);
  // How many of the bytes handed over the line has not finished by `now`.
  std::size_t unsent(TimePoint now) const;
  // The bytes not yet out were dropped at `now`: the line is free.
  void discard(TimePoint now);

 private:
  Duration byte_time_{};
  TimePoint line_free_at_{};  // when the line finishes the last byte handed over
};

}  // namespace vqr
