#include "link/transport.h"

#include <gtest/gtest.h>

#include "fakes/fakes.h"

namespace vqr {
namespace {

using namespace std::chrono_literals;

TEST(Receive, SilentLinePollsExactly101TimesOverTheBudget) {
  FakeRig rig;
  const TimePoint start = rig.clock.now();
  EXPECT_EQ(priem_bait(rig.vqr), kTimeout);
  EXPECT_EQ(rig.serial.status_reads, kReceivePolls);
  EXPECT_EQ(rig.keyboard.polls, kReceivePolls) << "one keyboard servicing per empty poll";
  EXPECT_EQ(rig.clock.now() - start, kReceiveBudget);
  EXPECT_EQ(rig.serial.receives, 0);
}

TEST(Receive, TakesASecondByte50msLateAndTheLineErrors) {
  FakeRig rig;
  rig.serial.arrive({0x40}, rig.clock.now() + 50ms);
  EXPECT_EQ(priem_bait(rig.vqr), 0x40u);
  EXPECT_LT(rig.serial.status_reads, kReceivePolls);
}

TEST(Receive, AKeyOtherThanEscIsTakenAndTheCountGoesOn) {
  FakeRig rig;
  rig.keyboard.press('x', rig.clock.now() + 10ms);
  EXPECT_EQ(priem_bait(rig.vqr), kTimeout);
  EXPECT_EQ(rig.vqr.c, 'x');
  EXPECT_EQ(rig.serial.status_reads, kReceivePolls);
}

TEST(Receive, EscEndsTheWait) {
  FakeRig rig;
  rig.keyboard.press(kKeyEsc, rig.clock.now() + 10ms);
  EXPECT_EQ(priem_bait(rig.vqr), 0u);
  EXPECT_EQ(rig.vqr.c, kKeyEsc);
  EXPECT_LT(rig.serial.status_reads, kReceivePolls);
}

TEST(Receive, EscWithAByteWaitingTakesAndDropsTheByte) {
  FakeRig rig;
  rig.serial.arrive({0xFF});
  rig.keyboard.press(kKeyEsc);
  EXPECT_EQ(priem_bait(rig.vqr), 0u);
  EXPECT_EQ(rig.serial.receives, 1);
  EXPECT_EQ(rig.serial.waiting(), 0u);
}

TEST(Send, EscInCBeforeTheSendSendsNothing) {
  FakeRig rig;
  rig.vqr.c = kKeyEsc;
  EXPECT_EQ(peredcom(rig.vqr, 0x55), 0u);
  EXPECT_TRUE(rig.serial.sent.empty());
}

TEST(Send, EscJustAsTheByteIsSentLetsItGo) {
  FakeRig rig;
  rig.serial.before_send = [&](std::size_t) { rig.keyboard.press(kKeyEsc); };
  EXPECT_EQ(peredcom(rig.vqr, 0x55), kTransmitterEmpty);
  EXPECT_EQ(rig.serial.sent, std::vector<std::uint8_t>{0x55});
  EXPECT_EQ(rig.vqr.c, kKeyEsc);
}

TEST(Send, WaitsForTheTransmitterServicingTheKeyboard) {
  FakeRig rig;
  rig.serial.busy_status_reads = 3;
  EXPECT_EQ(peredcom(rig.vqr, 0x55), kTransmitterEmpty);
  EXPECT_EQ(rig.serial.status_reads, 4);
  EXPECT_EQ(rig.keyboard.polls, 4) << "three waits and one after the send";
  EXPECT_GT(rig.waiter.waits, 0) << "the wait blocks instead of spinning";
}

TEST(Send, EscWhileTheTransmitterIsBusyStopsTheSend) {
  FakeRig rig;
  rig.serial.busy_status_reads = 1000;
  rig.keyboard.press(kKeyEsc, rig.clock.now() + 100ms);
  EXPECT_EQ(peredcom(rig.vqr, 0x55), 0u);
  EXPECT_TRUE(rig.serial.sent.empty());
}

TEST(Send, AFailedSendComesBackWithBit15) {
  FakeRig rig;
  rig.serial.fail_sends_from = 0;
  EXPECT_EQ(peredcom(rig.vqr, 0x55) & kTimeout, kTimeout);
}

}  // namespace
}  // namespace vqr
