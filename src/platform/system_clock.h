// The clocks of the real machine: local time of day from the system clock,
// the timer tick count derived from it, and the steady clock for waits.
#pragma once

#include "core/clock.h"

namespace vqr {

class SystemClock : public Clock {
 public:
  void gettime(time& t) override;
  long biostime() override;
  TimePoint now() override { return SteadyClock::now(); }
  TimePoint next_tick() override;
  TimePoint next_second() override;
  WallTime wall_now() override;
};

}  // namespace vqr
