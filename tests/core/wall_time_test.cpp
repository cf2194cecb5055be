/*
 * Checks that iso8601 turns a UTC time and an offset into local date and time text with
 * milliseconds and a signed offset. The expected strings are fixed, so the time zone of the
 * machine has no influence.
 */
#include "core/wall_time.h"

#include <gtest/gtest.h>

namespace vqr {
namespace {

using namespace std::chrono;

TEST(WallTimeTest, Iso8601GivesTheLocalDateAndTimeWithTheOffset) {
  struct Case {
    sys_time<milliseconds> utc;
    minutes offset;
    const char* text;
  };
  // Midnight UTC at the start of the day; the cases add hours to it, and the offset is applied by
  // iso8601 alone.
  const auto day = sys_days(year(2026) / December / 25);
  const Case cases[] = {
      {day + hours(18) + minutes(30) + seconds(5) + milliseconds(7), minutes(0),
       "2026-12-25T18:30:05.007+00:00"},
      // The offset moves the date: past local midnight, and back before it.
      {day + hours(22) + minutes(30), hours(3), "2026-12-26T01:30:00.000+03:00"},
      {day + hours(1), -hours(5), "2026-12-24T20:00:00.000-05:00"},
      // Offsets that are no whole hours keep their minutes, on either side.
      {day, minutes(5 * 60 + 45), "2026-12-25T05:45:00.000+05:45"},
      {day + hours(12), -minutes(3 * 60 + 30), "2026-12-25T08:30:00.000-03:30"},
      {sys_days(year(2028) / February / 28) + hours(23) + milliseconds(999), hours(1),
       "2028-02-29T00:00:00.999+01:00"},
      {sys_days(year(1970) / January / 1), minutes(0), "1970-01-01T00:00:00.000+00:00"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(iso8601({c.utc, c.offset}), c.text);
  }
}

TEST(WallTimeTest, Iso8601CutsToTheMillisecondNeverRoundingUp) {
  // Rounding would carry 999.999 ms through every field into 2027.
  const auto at = sys_days(year(2026) / December / 31) + hours(23) + minutes(59) + seconds(59) +
                  microseconds(999'999);
  // The cast must not be to milliseconds, which would do the cutting here and leave iso8601
  // nothing to prove.
  EXPECT_EQ(iso8601({time_point_cast<system_clock::duration>(at), minutes(0)}),
            "2026-12-31T23:59:59.999+00:00");
}

}  // namespace
}  // namespace vqr
