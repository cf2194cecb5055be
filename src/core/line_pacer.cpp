#include "core/line_pacer.h"

#include <algorithm>
#include <chrono>

namespace vqr {

Duration line_byte_time(unsigned char init_byte) {
  static constexpr int kBaud[8] = {110, 150, 300, 600, 1200, 2400, 4800, 9600};
  const int data_bits = 5 + (init_byte & 0x03);
  const int stop_bits = (init_byte & 0x04) ? 2 : 1;
  const int parity_bits = ((init_byte >> 3) & 0x01) ? 1 : 0;  // 01 odd, 11 even
  const int bits = 1 + data_bits + parity_bits + stop_bits;
  const std::chrono::duration<double> seconds(static_cast<double>(bits) / kBaud[init_byte >> 5]);
  return std::chrono::duration_cast<Duration>(seconds);
}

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
