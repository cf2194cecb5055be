/*
 * Checks how timespec_of splits a duration into whole seconds and leftover nanoseconds.
 */
#include "platform/wait_duration.h"

#include <gtest/gtest.h>

#include <chrono>

namespace vqr {
namespace {

TEST(TimespecTest, DurationsBecomeSecondsAndNanosecondsNeverNegative) {
  using namespace std::chrono_literals;
  const timespec a = timespec_of(1500ms);
  EXPECT_EQ(a.tv_sec, 1);
  EXPECT_EQ(a.tv_nsec, 500'000'000);
  // The largest valid tv_nsec, one short of a carry.
  const timespec b = timespec_of(999'999'999ns);
  EXPECT_EQ(b.tv_sec, 0);
  EXPECT_EQ(b.tv_nsec, 999'999'999);
  // Plain division would leave tv_nsec at -3'000'000, which is out of range.
  const timespec c = timespec_of(-3ms);
  EXPECT_EQ(c.tv_sec, 0);
  EXPECT_EQ(c.tv_nsec, 0);
}

}  // namespace
}  // namespace vqr
