#include "platform/system_clock.h"

#include <cmath>
#include <ctime>

namespace vqr {

using namespace std::chrono;

namespace {

// Seconds since local midnight, with their fraction.
double seconds_since_midnight() {
  const auto wall = system_clock::now();
  const std::time_t whole = system_clock::to_time_t(wall);
  std::tm local{};
  localtime_r(&whole, &local);
  const double fraction = duration<double>(wall - system_clock::from_time_t(whole)).count();
  return local.tm_hour * 3600.0 + local.tm_min * 60.0 + local.tm_sec + fraction;
}

TimePoint steady_after(double seconds) {
  return SteadyClock::now() + duration_cast<SteadyClock::duration>(duration<double>(seconds));
}

}  // namespace

void SystemClock::gettime(time& t) {
  const auto wall = system_clock::now();
  const std::time_t whole = system_clock::to_time_t(wall);
  std::tm local{};
  localtime_r(&whole, &local);
  const auto ms = duration_cast<milliseconds>(wall - system_clock::from_time_t(whole)).count();
  t.ti_hour = static_cast<unsigned char>(local.tm_hour);
  t.ti_min = static_cast<unsigned char>(local.tm_min);
  t.ti_sec = static_cast<unsigned char>(local.tm_sec > 59 ? 59 : local.tm_sec);
  t.ti_hund = static_cast<unsigned char>(ms / 10);
}

long SystemClock::biostime() {
  return static_cast<long>(seconds_since_midnight() * kTicksPerSecond);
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
