// Clocks of the program: the time of day for the screen clock, the timer tick
// count since local midnight (18.2065 ticks a second, as the PC timer runs), a
// monotonic clock for every time limit and every wait, and the wall-clock time
// that the records carry.
#pragma once

#include <chrono>
#include <cstdint>

#include "core/wall_time.h"

namespace vqr {

using SteadyClock = std::chrono::steady_clock;
using TimePoint = SteadyClock::time_point;
using Duration = SteadyClock::duration;

// The time-of-day record, its fields in the order the program stores them.
struct time {
  unsigned char ti_min;
  unsigned char ti_hour;
  unsigned char ti_hund;
  unsigned char ti_sec;
};

// The PC timer: 1193180 Hz divided by 65536.
inline constexpr double kTicksPerSecond = 1193180.0 / 65536.0;

class Clock {
 public:
  virtual ~Clock() = default;
  // The local time of day.
  virtual void gettime(time& t) = 0;
  // Timer ticks since local midnight; starts again from 0 at midnight.
  virtual long biostime() = 0;
  // The monotonic now.
  virtual TimePoint now() = 0;
  // The monotonic instant at which biostime() next advances.
  virtual TimePoint next_tick() = 0;
  // The monotonic instant at which the second of gettime() next changes.
  virtual TimePoint next_second() = 0;
  // The wall-clock time now with the local UTC offset, for the records.
  virtual WallTime wall_now() = 0;
};

// The tick byte: the low 8 bits of the tick count.
inline unsigned char tick_byte(Clock& clock) {
  return static_cast<unsigned char>(clock.biostime() & 0xFF);
}

}  // namespace vqr
