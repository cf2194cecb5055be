#include "link/transport.h"

#include <gtest/gtest.h>

#include "fakes/fakes.h"

namespace vqr {
namespace {

using namespace std::chrono_literals;

// One receive of the 101 polls, as the program runs it.
Received receive(FakeRig& rig) {
  return drive(rig.services, static_cast<Routine<Received> (*)(Link&, State&)>(priem_bait),
               rig.state);
}

// The first poll, one sleep through the window, and its last poll.
TEST(Receive, SilentLineSleepsOnceThroughTheWholeWindow) {
  FakeRig rig;
  const TimePoint start = rig.clock.now();
  EXPECT_EQ(receive(rig).got, Got::kNothing);
  EXPECT_EQ(rig.waiter.waits, 1);
  EXPECT_EQ(rig.serial.status_reads, 2);
  EXPECT_EQ(rig.keyboard.polls, 2) << "one keyboard servicing per empty poll";
  EXPECT_EQ(rig.clock.now() - start, kReceiveBudget);
  EXPECT_EQ(rig.serial.receives, 0);
}

TEST(Receive, WakesForAByte50msLateAndTakesIt) {
  FakeRig rig;
  const TimePoint start = rig.clock.now();
  rig.serial.arrive({0x40}, start + 50ms);
  EXPECT_EQ(receive(rig), (Received{Got::kByte, 0x40}));
  EXPECT_EQ(rig.waiter.waits, 1);
  EXPECT_EQ(rig.clock.now() - start, 50ms);
}

TEST(Receive, AKeyOtherThanEscIsTakenAndTheWindowGoesOn) {
  FakeRig rig;
  const TimePoint start = rig.clock.now();
  rig.keyboard.press('x', start + 10ms);
  EXPECT_EQ(receive(rig).got, Got::kNothing);
  EXPECT_EQ(rig.state.c, 'x');
  EXPECT_EQ(rig.clock.now() - start, kReceiveBudget) << "the window is not started again";
  EXPECT_EQ(rig.waiter.waits, 2);
}

// Each wake-up spends at least one of the 101 polls: a flood of keys ends the
// receive after its 101st poll, however little time has passed.
TEST(Receive, NeverPollsMoreThan101Times) {
  FakeRig rig;
  const TimePoint start = rig.clock.now();
  for (int i = 0; i < 300; ++i) rig.keyboard.press('x', start + 10ms);
  EXPECT_EQ(receive(rig).got, Got::kNothing);
  EXPECT_LE(rig.serial.status_reads, kReceivePolls);
  EXPECT_EQ(rig.clock.now() - start, 10ms);
}

TEST(Receive, EscEndsTheWait) {
  FakeRig rig;
  rig.keyboard.press(kKeyEsc, rig.clock.now() + 10ms);
  EXPECT_EQ(receive(rig).got, Got::kEsc);
  EXPECT_EQ(rig.state.c, kKeyEsc);
  EXPECT_LT(rig.serial.status_reads, kReceivePolls);
}

TEST(Receive, EscWithAByteWaitingTakesAndDropsTheByte) {
  FakeRig rig;
  rig.serial.arrive({0xFF});
  rig.keyboard.press(kKeyEsc);
  EXPECT_EQ(receive(rig).got, Got::kEsc);
  EXPECT_EQ(rig.serial.receives, 1);
  EXPECT_EQ(rig.serial.waiting(), 0u);
}

TEST(Send, EscInCBeforeTheSendSendsNothing) {
  FakeRig rig;
  rig.state.c = kKeyEsc;
  EXPECT_TRUE(drive(rig.services, peredcom, rig.state, 0x55).stopped);
  EXPECT_TRUE(rig.serial.sent.empty());
}

TEST(Send, EscJustAsTheByteIsSentLetsItGo) {
  FakeRig rig;
  rig.serial.before_send = [&](std::size_t) { rig.keyboard.press(kKeyEsc); };
  const SendResult sent = drive(rig.services, peredcom, rig.state, 0x55);
  EXPECT_FALSE(sent.stopped);
  EXPECT_EQ(sent.word, kTransmitterEmpty);
  EXPECT_EQ(rig.serial.sent, std::vector<std::uint8_t>{0x55});
  EXPECT_EQ(rig.state.c, kKeyEsc);
}

TEST(Send, WaitsForTheTransmitterServicingTheKeyboard) {
  FakeRig rig;
  rig.serial.busy_status_reads = 3;
  EXPECT_EQ(drive(rig.services, peredcom, rig.state, 0x55).word, kTransmitterEmpty);
  EXPECT_EQ(rig.serial.status_reads, 4);
  EXPECT_EQ(rig.keyboard.polls, 4) << "three waits and one after the send";
  EXPECT_GT(rig.waiter.waits, 0) << "the wait blocks instead of spinning";
}

TEST(Send, EscWhileTheTransmitterIsBusyStopsTheSend) {
  FakeRig rig;
  rig.serial.busy_status_reads = 1000;
  rig.keyboard.press(kKeyEsc, rig.clock.now() + 100ms);
  EXPECT_TRUE(drive(rig.services, peredcom, rig.state, 0x55).stopped);
  EXPECT_TRUE(rig.serial.sent.empty());
}

TEST(Send, AFailedSendComesBackWithBit15) {
  FakeRig rig;
  rig.serial.fail_sends_from = 0;
  const SendResult sent = drive(rig.services, peredcom, rig.state, 0x55);
  EXPECT_TRUE(sent.failed());
  EXPECT_EQ(sent.word & kTimeout, kTimeout);
}

// Before an unattended run's packet: what comes is dropped until the line has
// been quiet for kQuietGap, and a line that never is holds it kQuietLimit.
TEST(QuietLine, WaitsForTheGapAfterTheLastByteAndDropsWhatCame) {
  struct Arrival {
    Duration at;  // after the wait began
    std::vector<std::uint8_t> bytes;
  };
  struct Case {
    const char* name;
    std::vector<Arrival> arrivals;
    Duration ends;  // after the wait began
    int dropped;
    bool quiet;
  };
  const Duration gap = kQuietGap;
  const std::vector<Case> cases = {
      {"a silent line", {}, gap, 0, true},
      {"bytes already waiting", {{0ms, {0xFF, 0xEF}}}, gap, 2, true},
      // A reply 150 ms late and the same reply again: the gap starts anew.
      {"a late reply, then twice",
       {{150ms, {0xFF, 0xEF}}, {250ms, {0xFF, 0xEF}}},
       250ms + gap,
       4,
       true},
      {"a byte 1 ms before the gap ends", {{gap - 1ms, {0x55}}}, 2 * gap - 1ms, 1, true},
      {"a byte when the gap ends counts", {{gap, {0x55}}}, 2 * gap, 1, true},
      {"a byte after the gap is left", {{gap + 1ms, {0x55}}}, gap, 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeRig rig;
    const TimePoint start = rig.clock.now();
    for (const Arrival& a : c.arrivals) rig.serial.arrive(a.bytes, start + a.at);
    const QuietLine line = drive(rig.services, wait_for_quiet_line);
    EXPECT_EQ(rig.clock.now() - start, c.ends);
    EXPECT_EQ(line.dropped, c.dropped);
    EXPECT_EQ(line.quiet, c.quiet);
    EXPECT_LE(rig.waiter.waits, static_cast<int>(c.arrivals.size()) + 1) << "no spinning";
  }
}

TEST(QuietLine, ALineThatNeverFallsQuietHoldsThePacketForTheLimitOnly) {
  FakeRig rig;
  const TimePoint start = rig.clock.now();
  // A byte every 10 ms for twice the limit.
  const auto every = 10ms;
  const int bytes = static_cast<int>(2 * kQuietLimit / every);
  for (int i = 0; i < bytes; ++i) rig.serial.arrive({0x55}, start + i * every);
  const QuietLine line = drive(rig.services, wait_for_quiet_line);
  EXPECT_FALSE(line.quiet);
  EXPECT_EQ(rig.clock.now() - start, kQuietLimit);
  EXPECT_EQ(line.dropped, static_cast<int>(kQuietLimit / every));
  EXPECT_TRUE(rig.serial.next_arrival().has_value()) << "what comes later is the exchange's";
  EXPECT_LE(rig.waiter.waits, line.dropped + 1) << "one wake-up a byte at most";

  // A faster flood (a network port, a pty): what it holds back is bounded in
  // bytes as well, so that the trace, which keeps them, stays small.
  FakeRig fast;
  const TimePoint begun = fast.clock.now();
  for (int i = 0; i < 3 * kStaleLimit; ++i) fast.serial.arrive({0x55}, begun + i * 100us);
  const QuietLine flooded = drive(fast.services, wait_for_quiet_line);
  EXPECT_FALSE(flooded.quiet);
  EXPECT_EQ(flooded.dropped, kStaleLimit);
  EXPECT_LT(fast.clock.now() - begun, kQuietLimit);
}

// A line that keeps delivering (noise, a flood) holds the program up for no
// more than kStaleLimit bytes; what is already there and fewer goes at once.
TEST(DropStaleBytes, ALineThatKeepsDeliveringIsLeftAfterTheLimit) {
  FakeRig rig;
  rig.serial.arrive(std::vector<std::uint8_t>(kStaleLimit + 100, 0x55));
  EXPECT_EQ(drive(rig.services, drop_stale_bytes), kStaleLimit);
  EXPECT_EQ(rig.serial.waiting(), 100u);
  EXPECT_EQ(drive(rig.services, drop_stale_bytes), 100);
  EXPECT_EQ(rig.serial.waiting(), 0u);
  EXPECT_EQ(drive(rig.services, drop_stale_bytes), 0);
  EXPECT_EQ(rig.waiter.waits, 0) << "dropping never waits for more";
}

}  // namespace
}  // namespace vqr
