#include "sim/line_rate.h"

#include <gtest/gtest.h>

namespace vqr::sim {
namespace {

using namespace std::chrono_literals;

TEST(LineRate, TakesOneByteAByteTimeAndAFifoAfterAPause) {
  LineRate rate(1ms);
  const TimePoint t0 = TimePoint{} + 1h;
  // After a long pause: a FIFO's worth at most.
  EXPECT_EQ(rate.allowed(t0), static_cast<std::size_t>(LineRate::kReceiveFifo));
  rate.took(t0, 16, 16);
  ASSERT_TRUE(rate.next_at());
  EXPECT_EQ(*rate.next_at(), t0 + 1ms) << "more may wait: come back in a byte time";
  EXPECT_EQ(rate.allowed(t0 + 999us), 0u);
  EXPECT_EQ(rate.allowed(t0 + 3500us), 3u);
  rate.took(t0 + 3500us, 3, 3);
  // Fewer came than allowed: the sender's queue is empty, wait for the line.
  EXPECT_EQ(rate.allowed(t0 + 5ms), 2u);
  rate.took(t0 + 5ms, 1, 2);
  EXPECT_FALSE(rate.next_at());
  // None allowed yet while bytes wait: come back when the line has one.
  rate.took(t0 + 5ms, 0, 0);
  ASSERT_TRUE(rate.next_at());
}

// The receiver held up while the sender's queue is full (the simulator on a
// busy machine): the line went on carrying, and all of that is taken at once.
TEST(LineRate, AReceiverLateOnABusyLineTakesAllTheLineCarried) {
  LineRate rate(1ms);
  const TimePoint t0 = TimePoint{} + 1h;
  rate.took(t0, 16, 16);
  EXPECT_EQ(rate.allowed(t0 + 200ms), 200u);
  rate.took(t0 + 200ms, 200, 200);
  EXPECT_EQ(*rate.next_at(), t0 + 201ms);
  // Once the queue ran dry, a pause again brings a FIFO's worth at most.
  rate.took(t0 + 210ms, 3, 10);
  EXPECT_EQ(rate.allowed(t0 + 1s), static_cast<std::size_t>(LineRate::kReceiveFifo));
}

TEST(LineRate, WithoutARateEverythingAtOnce) {
  LineRate rate;
  EXPECT_EQ(rate.allowed(TimePoint{}), SIZE_MAX);
  rate.took(TimePoint{}, 100000, SIZE_MAX);
  EXPECT_FALSE(rate.next_at());
}

}  // namespace
}  // namespace vqr::sim
