#include "sim/replay.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <vector>

namespace vqr::sim {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

const TimePoint kT0 = TimePoint{} + std::chrono::hours(1);

Bytes packet_for(unsigned char key) {
  return {0xFF, 0x01, 0x00, key, key};
}

struct Out {
  long us;  // after kT0
  unsigned char byte;
  bool operator==(const Out&) const = default;
};

void PrintTo(const Out& out, std::ostream* os) {
  *os << out.us << "us:" << std::hex << static_cast<int>(out.byte) << std::dec;
}

// The engine from one due instant to the next, with what it sends.
std::vector<Out> drain(Controller& controller) {
  std::vector<Out> out;
  while (const auto due = controller.next_due()) {
    const long us = std::chrono::duration_cast<std::chrono::microseconds>(*due - kT0).count();
    for (unsigned char b : controller.take_due(*due)) out.push_back({us, b});
  }
  return out;
}

TracedExchange exchange(unsigned char key, std::vector<unsigned char> replies,
                        std::vector<TraceDuration> after) {
  TracedExchange e;
  e.packet = packet_for(key);
  // Bytes of one instant are one step of the recorded times.
  for (std::size_t i = 0; i < after.size(); ++i) {
    if (e.after_packet.empty() || e.after_packet.back().at != after[i]) {
      e.after_packet.push_back({i, after[i]});
    }
  }
  e.replies = std::move(replies);
  return e;
}

TEST(ReplayScriptTest, EachPacketGetsTheNextRecordedAnswerOfTheSamePacketAtItsTimes) {
  Controller controller;
  controller.script(Step::status(0x80));  // a replay does not use the script
  controller.replay(ReplayScript({
      exchange('5', {0xFF, 0x40}, {21ms, 22ms}),
      exchange('a', {0x00, 0xFF, 0x01}, {30ms, 330ms, 331ms}),
      exchange('5', {0xFF, 0x00, 0xFF, 0x33}, {25ms, 75ms, 400ms, 400ms}),
  }));
  // The second 5 gets what the second 5 of the trace got, in between an a.
  controller.receive(packet_for('5'), kT0);
  EXPECT_THAT(drain(controller), ElementsAre(Out{21000, 0xFF}, Out{22000, 0x40}));
  controller.receive(packet_for('a'), kT0 + 1s);
  EXPECT_THAT(drain(controller),
              ElementsAre(Out{1030000, 0x00}, Out{1330000, 0xFF}, Out{1331000, 0x01}));
  controller.receive(packet_for('5'), kT0 + 2s);
  EXPECT_THAT(drain(controller), ElementsAre(Out{2025000, 0xFF}, Out{2075000, 0x00},
                                             Out{2400000, 0xFF}, Out{2400000, 0x33}));
  // No more 5 in the trace, and no 1 at all: no answer.
  controller.receive(packet_for('5'), kT0 + 3s);
  controller.receive(packet_for('1'), kT0 + 4s);
  EXPECT_THAT(drain(controller), IsEmpty());
  EXPECT_EQ(controller.packet_count(), 5u);
}

TEST(ReplayScriptTest, RepliesAreTimedFromThePacketsFirstByteAsSoonAsItIsWhole) {
  Controller controller;
  controller.replay(ReplayScript({exchange('5', {0xFF, 0x00}, {5ms, 30ms})}));
  // The packet comes in two pieces on a quiet line; its time is that of its
  // marker, and it is answered without waiting for the line to stay quiet.
  controller.receive({0xFF, 0x01}, kT0);
  controller.receive({0x00, 0x35, 0x35}, kT0 + 2ms);
  EXPECT_THAT(drain(controller), ElementsAre(Out{5000, 0xFF}, Out{30000, 0x00}));
  EXPECT_EQ(controller.packet_count(), 1u);
}

TEST(ReplayScriptTest, ARecordedPacketInsideABootStreamIsBootStream) {
  Controller controller;
  controller.replay(ReplayScript({exchange('5', {0xFF, 0x00}, {5ms, 30ms})}));
  // A byte every millisecond, as the line brings them, the packet's bytes
  // among them: the line was never quiet before them.
  Bytes stream = {0x12, 0x34, 0xFF, 0x01, 0x00, 0x35, 0x35, 0x56, 0x78};
  const Bytes packet_then = {0xFF, 0x01, 0x00, 0x35, 0x35};
  stream.insert(stream.end(), packet_then.begin(), packet_then.end());
  for (std::size_t i = 0; i < stream.size(); ++i) {
    controller.receive({stream[i]}, kT0 + std::chrono::milliseconds(i));
  }
  // Only the tail that ends the burst is a packet, once the line is quiet;
  // what was due by then goes out at once.
  EXPECT_THAT(drain(controller), ElementsAre(Out{33000, 0xFF}, Out{39000, 0x00}));
  EXPECT_EQ(controller.boot_stream(), Bytes(stream.begin(), stream.begin() + 9));
}

TEST(ReplayScriptTest, WhatAnAnswerHasNotSentWhenTheNextPacketComesIsDropped) {
  // The trace gives bytes that came after the next packet to that packet.
  Controller controller;
  controller.replay(ReplayScript({exchange('5', {0xFF, 0x00, 0x99}, {20ms, 21ms, 900ms}),
                                  exchange('5', {0x99, 0xFF, 0x80}, {100ms, 120ms, 121ms})}));
  controller.receive(packet_for('5'), kT0);
  EXPECT_THAT(controller.take_due(kT0 + 30ms), ElementsAre(0xFF, 0x00));
  controller.receive(packet_for('5'), kT0 + 500ms);
  EXPECT_THAT(drain(controller),
              ElementsAre(Out{600000, 0x99}, Out{620000, 0xFF}, Out{621000, 0x80}));
}

}  // namespace
}  // namespace vqr::sim
