// A receiver that takes bytes at the line's rate, as a controller's UART
// does: one byte per byte time, and after a pause at most a receive FIFO's
// worth at once. What the line has not carried yet stays queued with the
// sender (in the pty), so the sender's queue is seen as on a real line. A
// receiver that wakes late while more was waiting takes everything the line
// carried meanwhile: its own delays (a busy machine) do not slow the line,
// as a controller's never do.
// Pure: it is told the instants and the bytes taken, and says how many may be
// taken next and when.
#pragma once

#include <cstddef>
#include <optional>

#include "core/clock.h"

namespace vqr::sim {

class LineRate {
 public:
  // How many bytes a late wake-up may take at once: a UART's receive FIFO.
  static constexpr long kReceiveFifo = 16;

  // Zero: no rate, everything may be taken at once.
  explicit LineRate(Duration byte_time = Duration::zero()) : byte_time_(byte_time) {}

  // How many bytes the line has carried by `now` that have not been taken.
  std::size_t allowed(TimePoint now) const;
  // `count` bytes were taken at `now`, out of `allowed` that could have been:
  // taking all of them means more may be waiting behind.
  void took(TimePoint now, std::size_t count, std::size_t allowed);
  // When the next byte may be taken, while more may be waiting; nullopt when
  // the receiver waits for the line to bring something.
  std::optional<TimePoint> next_at() const;

 private:
  TimePoint base(TimePoint now) const;

  Duration byte_time_;
  TimePoint line_free_at_{};  // the line has delivered everything taken by then
  bool behind_ = false;       // more may be waiting than the line has carried
};

}  // namespace vqr::sim
