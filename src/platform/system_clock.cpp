#include "platform/system_clock.h"

#include <cmath>
#include <ctime>

namespace vqr {

using namespace std::chrono;

namespace {

// The local time of day now, broken down, and the fraction of its second.
struct LocalNow {
  system_clock::time_point wall;
  std::tm local{};
  system_clock::duration fraction{};
};

LocalNow local_now() {
  const auto wall = system_clock::now();
  const std::time_t whole = system_clock::to_time_t(wall);
  LocalNow now;
  now.wall = wall;
  localtime_r(&whole, &now.local);
  now.fraction = wall - system_clock::from_time_t(whole);
  return now;
}

// Seconds since local midnight, with their fraction.
double seconds_since_midnight() {
  const LocalNow now = local_now();
  return now.local.tm_hour * 3600.0 + now.local.tm_min * 60.0 + now.local.tm_sec +
         duration<double>(now.fraction).count();
}

TimePoint steady_after(double seconds) {
  // Rounded up: a wait that ended a nanosecond early would have to wait again.
  return SteadyClock::now() + ceil<SteadyClock::duration>(duration<double>(seconds));
}

}  // namespace

void SystemClock::gettime(time& t) {
  const LocalNow now = local_now();
  t.ti_hour = static_cast<unsigned char>(now.local.tm_hour);
  t.ti_min = static_cast<unsigned char>(now.local.tm_min);
  t.ti_sec = static_cast<unsigned char>(now.local.tm_sec > 59 ? 59 : now.local.tm_sec);
  t.ti_hund = static_cast<unsigned char>(duration_cast<milliseconds>(now.fraction).count() / 10);
}

long SystemClock::biostime() {
  return static_cast<long>(seconds_since_midnight() * kTicksPerSecond);
}

WallTime SystemClock::wall_now() {
  const LocalNow now = local_now();
  return {now.wall, duration_cast<minutes>(seconds(now.local.tm_gmtoff))};
}

TimePoint SystemClock::next_tick() {
  const double now = seconds_since_midnight();
  const double next = (std::floor(now * kTicksPerSecond) + 1.0) / kTicksPerSecond;
  return steady_after(next - now);
}

TimePoint SystemClock::next_second() {
  const double now = seconds_since_midnight();
  return steady_after(std::floor(now) + 1.0 - now);
}

}  // namespace vqr
