// One program under measurement and its line, pumped together by one loop on
// the bench's one thread: it blocks in ppoll on the terminal's master, the
// program's pidfd and the line's master, up to the controller's next due
// instant, and handles whatever is ready.
//
// A figure's end is the wake-up at which the awaited condition first holds, so
// a condition is checked after every wake-up and never by sleeping and looking.
#pragma once

#include <chrono>
#include <functional>
#include <optional>

#include "controller_line.h"
#include "screen_process.h"

namespace vqr::bench {

using Duration = std::chrono::steady_clock::duration;

// Stops a wait that would otherwise hang the bench; no figure depends on it.
inline constexpr Duration kSafetyTimeout = std::chrono::seconds(20);

class Rig {
 public:
  Rig(ScreenProcess& process, ControllerLine& line) : process_(process), line_(line) {}

  // Pumps until `done` holds; the wake-up instant at which it first held, or
  // nullopt when `safety` ran out or the program went away first.
  std::optional<TimePoint> wait_for(const std::function<bool()>& done,
                                    Duration safety = kSafetyTimeout);
  // Pumps, handling everything that comes, until `until`.
  void pump_until(TimePoint until);

 private:
  // Blocks until something is ready or `until`, handles it; returns the
  // instant of the wake-up.
  TimePoint pump_once(TimePoint until);

  ScreenProcess& process_;
  ControllerLine& line_;
};

}  // namespace vqr::bench
