#include "core/line_pacer.h"

#include <algorithm>
#include <chrono>

namespace vqr {

void LinePacer::handed(TimePoint now, std::size_t count) {
  line_free_at_ = std::max(line_free_at_, now) + byte_time_ * static_cast<long>(count);
}

std::size_t LinePacer::unsent(TimePoint now) const {
  if (byte_time_ <= Duration::zero() || line_free_at_ <= now) return 0;
  const auto left = line_free_at_ - now;
  // A byte the line has started counts as not yet out.
  return static_cast<std::size_t>((left + byte_time_ - Duration(1)) / byte_time_);
}

void LinePacer::discard(TimePoint now) {
  line_free_at_ = std::min(line_free_at_, now);
}

}  // namespace vqr
