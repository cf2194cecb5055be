// Durations as the timespec that the OS's waits take (ppoll, clock_nanosleep).
#pragma once

#include <chrono>
#include <ctime>

#include "core/clock.h"

namespace vqr {

// A duration as a timespec; a negative one is zero.
inline timespec timespec_of(Duration d) {
  if (d < Duration::zero()) d = Duration::zero();
  const auto seconds = std::chrono::floor<std::chrono::seconds>(d);
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(d - seconds);
  return {static_cast<time_t>(seconds.count()), static_cast<long>(ns.count())};
}

}  // namespace vqr
