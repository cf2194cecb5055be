#include "core/line_pacer.h"

#include <gtest/gtest.h>

namespace vqr {
namespace {

using namespace std::chrono;
using namespace std::chrono_literals;

TEST(LinePacer, BytesGoOutOneByteTimeAfterAnotherFromWhenTheLineIsFree) {
  LinePacer pacer;
  pacer.set_byte_time(1ms);
  const TimePoint t0{};
  pacer.handed(t0, 10);
  EXPECT_EQ(pacer.unsent(t0), 10u);
  EXPECT_EQ(pacer.unsent(t0 + 500us), 10u) << "a byte the line has begun is not out";
  EXPECT_EQ(pacer.unsent(t0 + 1ms), 9u);
  EXPECT_EQ(pacer.unsent(t0 + 9999us), 1u);
  EXPECT_EQ(pacer.unsent(t0 + 10ms), 0u);
  // Handed while the line is busy: queued behind the rest.
  pacer.handed(t0 + 5ms, 2);
  EXPECT_EQ(pacer.unsent(t0 + 10ms), 2u);
  EXPECT_EQ(pacer.unsent(t0 + 12ms), 0u);
  // Handed to an idle line: goes from then on, not from the past.
  pacer.handed(t0 + 1s);
  EXPECT_EQ(pacer.unsent(t0 + 1s + 999us), 1u);
  EXPECT_EQ(pacer.unsent(t0 + 1001ms), 0u);
}

TEST(LinePacer, DiscardFreesTheLineAndNoRateMeansNothingWaits) {
  LinePacer pacer;
  pacer.set_byte_time(1ms);
  pacer.handed(TimePoint{}, 100);
  pacer.discard(TimePoint{} + 3ms);
  EXPECT_EQ(pacer.unsent(TimePoint{} + 3ms), 0u);
  pacer.handed(TimePoint{} + 3ms);
  EXPECT_EQ(pacer.unsent(TimePoint{} + 3500us), 1u) << "the next byte goes at once";

  LinePacer unpaced;
  unpaced.handed(TimePoint{}, 1000);
  EXPECT_EQ(unpaced.unsent(TimePoint{}), 0u);
}

}  // namespace
}  // namespace vqr
