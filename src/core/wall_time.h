// The wall-clock time that records carry (the --json lines, the JUnit report,
// the trace's first line): an instant and the UTC offset of the local time
// there, written as ISO 8601 with the offset, so that a record read on another
// machine or after a change of summer time still says when it was made.
#pragma once

#include <chrono>
#include <string>

namespace vqr {

struct WallTime {
  std::chrono::system_clock::time_point at{};
  std::chrono::minutes utc_offset{0};  // local time minus UTC
};

// "2026-12-25T21:30:05.123+03:00": the local date and time to the
// millisecond, then the offset; a zero offset is "+00:00".
std::string iso8601(const WallTime& time);

}  // namespace vqr
