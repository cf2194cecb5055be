#include "core/line_pacer.h"

#include <gtest/gtest.h>

namespace vqr {
namespace {

using namespace std::chrono;
using namespace std::chrono_literals;

TEST(LineByteTime, CountsStartDataParityAndStopBitsAtTheBaudRate) {
  struct Case {
    unsigned char init;
    int bits;
    int baud;
  };
  for (const Case& c : {Case{0xEB, 11, 9600},    // 9600 8O1: the program's line
                        Case{0xE3, 10, 9600},    // 8N1
                        Case{0xFB, 11, 9600},    // 8E1
                        Case{0xEF, 12, 9600},    // 8O2
                        Case{0x02, 9, 110},      // 110 7N1
                        Case{0x80, 7, 1200}}) {  // 1200 5N1
    SCOPED_TRACE(static_cast<int>(c.init));
    const double seconds = duration<double>(line_byte_time(c.init)).count();
    EXPECT_NEAR(seconds, static_cast<double>(c.bits) / c.baud, 1e-9);
  }
  // 872.7 bytes a second at 9600 8O1.
  EXPECT_NEAR(1.0 / duration<double>(line_byte_time(0xEB)).count(), 872.7, 0.05);
}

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
