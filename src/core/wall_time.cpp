/*
 * Formats an instant as local ISO 8601 time by shifting it by its own UTC offset, then splitting
 * it into day and time of day.
 */
#include "core/wall_time.h"

#include <cstdio>
#include <cstdlib>

namespace vqr {

using namespace std::chrono;

std::string iso8601(const WallTime& time) {
  const auto local = time_point_cast<milliseconds>(time.at) + time.utc_offset;
  // The offset is already in, so the date may change: 23:30 UTC at +03:00 is 02:30 the next day.
  const auto day = floor<days>(local);
  const year_month_day date(day);
  const hh_mm_ss<milliseconds> clock(local - day);
  const long offset = time.utc_offset.count();
  char text[96];  // room for any long, so that no field can be cut
  std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02ld:%02ld:%02ld.%03ld%c%02ld:%02ld",
                static_cast<int>(date.year()), static_cast<unsigned>(date.month()),
                static_cast<unsigned>(date.day()), static_cast<long>(clock.hours().count()),
                static_cast<long>(clock.minutes().count()),
                static_cast<long>(clock.seconds().count()),
                static_cast<long>(clock.subseconds().count()), offset < 0 ? '-' : '+',
                std::labs(offset) / 60, std::labs(offset) % 60);
  return text;
}

}  // namespace vqr
