#include "sim/line_rate.h"

#include <algorithm>
#include <cstdint>

namespace vqr::sim {

TimePoint LineRate::base(TimePoint now) const {
  // While more waited, the line has carried bytes all along: a receiver that
  // comes late takes what it carried meanwhile. After a pause, the line
  // brought at most a FIFO's worth.
  if (behind_) return line_free_at_;
  return std::max(line_free_at_, now - byte_time_ * kReceiveFifo);
}

std::size_t LineRate::allowed(TimePoint now) const {
  if (byte_time_ <= Duration::zero()) return SIZE_MAX;
  return static_cast<std::size_t>((now - base(now)) / byte_time_);
}

void LineRate::took(TimePoint now, std::size_t count, std::size_t allowed) {
  if (byte_time_ <= Duration::zero()) return;
  // Fractions carry over: from 0 at 1 ms a byte, 3 taken at 3.5 ms give 3 ms, so the next comes at
  // 4, not 4.5.
  line_free_at_ = base(now) + byte_time_ * static_cast<long>(count);
  behind_ = count == allowed;
}

std::optional<TimePoint> LineRate::next_at() const {
  if (!behind_) return std::nullopt;
  return line_free_at_ + byte_time_;
}

}  // namespace vqr::sim
