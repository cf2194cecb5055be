#include "link/replies.h"

#include <gtest/gtest.h>

#include "fakes/fakes.h"
#include "link/transport.h"

namespace vqr {
namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;

// Bytes that arrive `after` the wait begins.
struct Arrival {
  SteadyClock::duration after;
  Bytes bytes;
};

struct ReplyCase {
  const char* name;
  std::vector<Arrival> line;
  bool stored;   // the wait ends with the reply
  Bytes bufpri;  // BUFPRI[0], BUFPRI[1] afterwards
};

void script(FakeRig& rig, const std::vector<Arrival>& line) {
  for (const auto& a : line) rig.serial.arrive(a.bytes, rig.clock.now() + a.after);
}

// Runs a reply wait over the scripted line, BUFPRI holding AA BB before.
void check_reply(Routine<ReplyWait> (*wait)(Link&, State&), const ReplyCase& reply) {
  FakeRig rig;
  rig.state.BUFPRI[0] = 0xAA;
  rig.state.BUFPRI[1] = 0xBB;
  script(rig, reply.line);
  EXPECT_EQ(drive(rig.services, wait, rig.state), reply.stored ? ReplyWait::kReply : ReplyWait::kNone);
  EXPECT_EQ(Bytes(rig.state.BUFPRI, rig.state.BUFPRI + 2), reply.bufpri);
}

class StatusReplyTest : public ::testing::TestWithParam<ReplyCase> {};

TEST_P(StatusReplyTest, FillsBufpri) {
  check_reply(priem_otw_10, GetParam());
}

INSTANTIATE_TEST_SUITE_P(
    Scripts, StatusReplyTest,
    ::testing::Values(
        ReplyCase{"normal", {{5ms, {0xFF, 0x00}}}, true, {0xFF, 0x00}},
        ReplyCase{"packet_fault", {{5ms, {0xFF, 0x80}}}, true, {0xFF, 0x80}},
        ReplyCase{"lone_zero", {{5ms, {0x00}}}, true, {0xFF, 0x00}},
        ReplyCase{"garbage_then_reply", {{5ms, {0x55}}, {200ms, {0xFF, 0x40}}}, true, {0xFF, 0x40}},
        ReplyCase{"second_byte_50ms_late", {{5ms, {0xFF}}, {55ms, {0xC0}}}, true, {0xFF, 0xC0}},
        ReplyCase{"silence", {}, false, {0xAA, 0xBB}},
        ReplyCase{"marker_alone_keeps_old_second_byte", {{5ms, {0xFF}}}, false, {0xFF, 0xBB}},
        // Ten cycles that each end on a byte that is no reply: no answer, not
        // the earlier reply shown again.
        ReplyCase{"only_garbage",
                  {{0ms, {0x55}},
                   {100ms, {0x55}},
                   {200ms, {0x55}},
                   {300ms, {0x55}},
                   {400ms, {0x55}},
                   {500ms, {0x55}},
                   {600ms, {0x55}},
                   {700ms, {0x55}},
                   {800ms, {0x55}},
                   {900ms, {0x55}},
                   {1000ms, {0x55}},
                   {1100ms, {0x55}},
                   {1200ms, {0x55}},
                   {1300ms, {0x55}}},
                  false,
                  {0xAA, 0xBB}}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

TEST(StatusReply, SilenceRunsTenTickCyclesOfFullReceives) {
  FakeRig rig;
  const TimePoint start = rig.clock.now();
  EXPECT_EQ(drive(rig.services, priem_otw_10, rig.state), ReplyWait::kNone);
  // Nothing to wake for before the last cycle's receive is over: the ticks
  // of the cycles between follow from the clock.
  EXPECT_EQ(rig.waiter.waits, 1) << "one sleep through all the cycles";
  const auto took = rig.clock.now() - start;
  // Each cycle waits for a tick, then receives for the whole budget: the
  // silence is reported within half a second to a second and a half.
  EXPECT_GE(took, kStatusCycles * kReceiveBudget);
  EXPECT_LT(took, 1500ms);
}

TEST(StatusReply, EscEndsTheWait) {
  FakeRig rig;
  rig.keyboard.press(kKeyEsc, rig.clock.now() + 300ms);
  EXPECT_EQ(drive(rig.services, priem_otw_10, rig.state), ReplyWait::kEsc);
  EXPECT_EQ(rig.state.c, kKeyEsc);
}

class InformationReplyTest : public ::testing::TestWithParam<ReplyCase> {};

TEST_P(InformationReplyTest, FillsBufpri) {
  check_reply(priem_otw_end, GetParam());
}

INSTANTIATE_TEST_SUITE_P(
    Scripts, InformationReplyTest,
    ::testing::Values(
        ReplyCase{"normal", {{300ms, {0xFF, 0x05}}}, true, {0xFF, 0x05}},
        ReplyCase{"no_marker", {{300ms, {0x12, 0x34}}}, true, {0x12, 0x34}},
        ReplyCase{"late_second_byte", {{300ms, {0xFF}}, {350ms, {0x10}}}, true, {0xFF, 0x10}},
        ReplyCase{"just_before_six_seconds", {{5900ms, {0xFF, 0x01}}}, true, {0xFF, 0x01}},
        ReplyCase{"after_the_wait", {{6300ms, {0xFF, 0x01}}}, false, {0xAA, 0xBB}},
        ReplyCase{"silence", {}, false, {0xAA, 0xBB}}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

// The wait lasts six whole seconds, and its last cycle starts at six seconds
// and runs its receive in full; also when it spans midnight.
TEST(InformationReply, SilenceEndsAfterSixSecondsAlsoAcrossMidnight) {
  for (int start_second : {0, 57}) {
    FakeRig rig;
    if (start_second == 57) rig.clock.advance(23h + 59min + 57s - 12h);
    const TimePoint start = rig.clock.now();
    EXPECT_EQ(drive(rig.services, priem_otw_end, rig.state), ReplyWait::kNone);
    const auto took = rig.clock.now() - start;
    EXPECT_GE(took, 6s);
    EXPECT_LE(took, 6s + 2 * kReceiveBudget);
    EXPECT_EQ(rig.waiter.waits, 1) << "one sleep through all the receives";
  }
}

TEST(InformationReply, EscEndsTheWaitKeepingTheFirstByte) {
  FakeRig rig;
  rig.serial.arrive({0xFF}, rig.clock.now() + 100ms);
  rig.keyboard.press(kKeyEsc, rig.clock.now() + 130ms);
  EXPECT_EQ(drive(rig.services, priem_otw_end, rig.state), ReplyWait::kEsc);
  EXPECT_EQ(rig.state.c, kKeyEsc);
  EXPECT_EQ(rig.state.BUFPRI[0], 0xFF);
}

TEST(TickWait, EndsAtTheNextTick) {
  FakeRig rig;
  const long before = rig.clock.biostime();
  const Moment at = LinkDriver(rig.services).moment();
  const TimePoint first = d55ms(at, at.now);
  rig.clock.advance_to(first - 1ns);
  EXPECT_EQ(rig.clock.biostime(), before);
  rig.clock.advance_to(first);
  EXPECT_EQ(rig.clock.biostime(), before + 1);
  const TimePoint second = d55ms(at, first);
  rig.clock.advance_to(second - 1ns);
  EXPECT_EQ(rig.clock.biostime(), before + 1);
  rig.clock.advance_to(second);
  EXPECT_EQ(rig.clock.biostime(), before + 2);
  EXPECT_EQ(d55ms(at, second - 1ns), second) << "a tick still to come is the next";
}

}  // namespace
}  // namespace vqr
