#include "sim/controller.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace vqr::sim {
namespace {

using std::chrono::milliseconds;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

const TimePoint kT0 = TimePoint{} + std::chrono::hours(1);

TimePoint at_ms(long ms) {
  return kT0 + milliseconds(ms);
}

// Marker, length in two bytes with the low one first, the command, then the checksum: the low byte
// of the sum of the command bytes, which for one command is the command itself.
Bytes packet_for(unsigned char key) {
  return {0xFF, 0x01, 0x00, key, key};
}

// A byte sent and when, in ms from kT0.
struct Out {
  long ms;
  unsigned char byte;
  bool operator==(const Out&) const = default;
};

void PrintTo(const Out& out, std::ostream* os) {
  *os << out.ms << "ms:" << std::hex << static_cast<int>(out.byte);
}

// Runs the engine from one due instant to the next until it has nothing more
// to do (or hangs up), collecting what it sends.
std::vector<Out> drain(Controller& controller) {
  std::vector<Out> out;
  // take_due() has to use up what was due, or next_due() would return the same instant again and
  // the loop wouldn't end.
  while (const auto due = controller.next_due()) {
    const long ms = std::chrono::duration_cast<milliseconds>(*due - kT0).count();
    for (unsigned char b : controller.take_due(*due)) out.push_back({ms, b});
    // A hang-up stays due until drop_line(), which isn't called here, so the loop has to leave by
    // itself.
    if (controller.hang_up_due(*due)) break;
  }
  return out;
}

TEST(ControllerTest, AnswersAValidPacketWithStatusThenLoopbackInformation) {
  // The digits 1, 2, 5 and 8 read back with their own bit clear, the letters with just their own
  // bit set: 5 gives EF (bit 4 clear), c gives 04 (bit 2 set). For 9 no bit is clear.
  const std::vector<std::pair<unsigned char, unsigned char>> cases = {
      {'1', 0xFE}, {'2', 0xFD}, {'5', 0xEF}, {'8', 0x7F},
      {'9', 0xFF}, {'a', 0x01}, {'c', 0x04}, {'h', 0x80},
  };
  for (const auto& [key, bi] : cases) {
    SCOPED_TRACE(std::string("key ") + static_cast<char>(key));
    Controller controller;
    controller.receive(packet_for(key), kT0);

    EXPECT_THAT(controller.take_due(at_ms(19)), IsEmpty());
    EXPECT_EQ(controller.next_due(), at_ms(20));
    EXPECT_THAT(controller.take_due(at_ms(20)), ElementsAre(0xFF, 0x00));
    EXPECT_EQ(controller.next_due(), at_ms(320));
    EXPECT_THAT(controller.take_due(at_ms(319)), IsEmpty());
    EXPECT_THAT(controller.take_due(at_ms(320)), ElementsAre(0xFF, bi));
    EXPECT_EQ(controller.next_due(), std::nullopt);

    ASSERT_EQ(controller.packets().size(), 1u);
    EXPECT_EQ(controller.packets()[0].bytes, packet_for(key));
    EXPECT_TRUE(controller.packets()[0].checksum_ok);
    EXPECT_THAT(controller.boot_stream(), IsEmpty());
    EXPECT_THAT(controller.sent(), ElementsAre(0xFF, 0x00, 0xFF, bi));
  }
}

TEST(ControllerTest, ChecksFramingAndChecksum) {
  struct Case {
    const char* name;
    Bytes packet;
    std::vector<Out> replies;
  };
  // In hex, F0 + 20 = 110, of which the checksum keeps 10; adding the carry back would give 11.
  // Six commands still pass: '1' to '6' sum to 135, so 35, and the information is that of the
  // first, '1'. The seven-command frame has a right checksum (decimal 28), so its length alone
  // rules it out.
  const std::vector<Case> cases = {
      {"wrong checksum: FF 80 only", {0xFF, 0x01, 0x00, 0x35, 0x36}, {{20, 0xFF}, {20, 0x80}}},
      {"no command bytes",
       {0xFF, 0x00, 0x00, 0x00},
       {{20, 0xFF}, {20, 0x00}, {320, 0xFF}, {320, 0xFF}}},
      {"checksum over 255 without carry",
       {0xFF, 0x02, 0x00, 0xF0, 0x20, 0x10},
       {{20, 0xFF}, {20, 0x00}, {320, 0xFF}, {320, 0xFF}}},
      {"checksum with the carry kept is wrong",
       {0xFF, 0x02, 0x00, 0xF0, 0x20, 0x11},
       {{20, 0xFF}, {20, 0x80}}},
      {"six command bytes",
       {0xFF, 0x06, 0x00, '1', '2', '3', '4', '5', '6', 0x35},
       {{20, 0xFF}, {20, 0x00}, {320, 0xFF}, {320, 0xFE}}},
      {"seven command bytes are no packet", {0xFF, 0x07, 0x00, 1, 2, 3, 4, 5, 6, 7, 28}, {}},
      {"high length byte set is no packet", {0xFF, 0x01, 0x01, 0x35, 0x35}, {}},
      {"no marker is no packet", {0xFE, 0x01, 0x00, 0x35, 0x35}, {}},
      {"an unfinished packet is not answered", {0xFF, 0x01, 0x00, 0x35}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Controller controller;
    controller.receive(c.packet, kT0);
    EXPECT_EQ(drain(controller), c.replies);
    // Empty replies in the table also mean that no packet was seen, and then the bytes must turn
    // up in the boot stream instead.
    EXPECT_EQ(controller.packets().size(), c.replies.empty() ? 0u : 1u);
    EXPECT_EQ(controller.boot_stream(), c.replies.empty() ? c.packet : Bytes{});
  }
}

TEST(ControllerTest, PacketSplitAcrossReadsIsAnsweredFromItsLastByte) {
  Controller controller;
  controller.receive({0xFF, 0x01}, at_ms(0));
  controller.receive({0x00, 0x61}, at_ms(5));
  // The frame is complete at 15 ms, so its replies fall at 15 + 20 and 15 + 320.
  controller.receive({0x61}, at_ms(15));
  EXPECT_THAT(drain(controller),
              ElementsAre(Out{35, 0xFF}, Out{35, 0x00}, Out{335, 0xFF}, Out{335, 0x01}));
}

TEST(ControllerTest, EachScriptedFaultAnswersOnePacket) {
  struct Case {
    const char* name;
    Step step;
    std::vector<Out> replies;  // to the packet of key 5, which reads back EF
  };
  // A status with bit 7 or 6 set ends the answer; 05 sets neither, so information follows it. Late
  // second bytes come 50 ms after their first, and raw delays add up: 0, 100 and 5 give 20, 120
  // and 125 ms.
  const std::vector<Case> cases = {
      {"silence", Step::silence(), {}},
      {"packet fault", Step::status(0x80), {{20, 0xFF}, {20, 0x80}}},
      {"RAM fault", Step::status(0x40), {{20, 0xFF}, {20, 0x40}}},
      {"both faults", Step::status(0xC0), {{20, 0xFF}, {20, 0xC0}}},
      {"bits 5..0 are no fault",
       Step::status(0x05),
       {{20, 0xFF}, {20, 0x05}, {320, 0xFF}, {320, 0xEF}}},
      {"lone zero", Step::lone_zero(), {{20, 0x00}, {320, 0xFF}, {320, 0xEF}}},
      {"garbage then status",
       Step::garbage_then_status(0x55, 0x40),
       {{20, 0x55}, {20, 0xFF}, {20, 0x40}}},
      {"status without information", Step::status_only(), {{20, 0xFF}, {20, 0x00}}},
      {"information without marker",
       Step::information_without_marker(0x12, 0x34),
       {{20, 0xFF}, {20, 0x00}, {320, 0x12}, {320, 0x34}}},
      {"second bytes late",
       Step::late_second_byte(),
       {{20, 0xFF}, {70, 0x00}, {320, 0xFF}, {370, 0xEF}}},
      {"raw bytes with delays",
       Step::raw({{milliseconds(0), {0xAA}},
                  {milliseconds(100), {0xBB, 0xCC}},
                  {milliseconds(5), {0xDD}}}),
       {{20, 0xAA}, {120, 0xBB}, {120, 0xCC}, {125, 0xDD}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Controller controller;
    controller.script(c.step);
    controller.receive(packet_for('5'), kT0);
    EXPECT_EQ(drain(controller), c.replies);
    EXPECT_FALSE(controller.hang_up_due(at_ms(10'000)));
    // The step is used up even when it sends nothing.
    EXPECT_EQ(controller.script_left(), 0u);
    ASSERT_EQ(controller.packets().size(), 1u);
  }
}

TEST(ControllerTest, HangUpStepIsDueWhenThePacketIsAnsweredUntilTheLineIsDropped) {
  Controller controller;
  controller.script(Step::hang_up());
  controller.receive(packet_for('5'), kT0);
  EXPECT_FALSE(controller.hang_up_due(at_ms(19)));
  EXPECT_EQ(controller.next_due(), at_ms(20));
  EXPECT_TRUE(controller.hang_up_due(at_ms(20)));
  // Asking doesn't clear the hang-up; it holds until drop_line().
  EXPECT_TRUE(controller.hang_up_due(at_ms(500)));
  EXPECT_THAT(controller.take_due(at_ms(500)), IsEmpty());

  controller.drop_line();
  EXPECT_FALSE(controller.hang_up_due(at_ms(600)));
  EXPECT_EQ(controller.next_due(), std::nullopt);
}

TEST(ControllerTest, ScriptIsTakenOnePacketAtATimeThenNormalBehaviourReturns) {
  Controller controller;
  controller.script(Step::silence());
  controller.script(Step::status(0x80));

  controller.receive(packet_for('1'), at_ms(0));
  controller.receive(packet_for('2'), at_ms(1000));
  controller.receive(packet_for('3'), at_ms(2000));
  // The silence was spent on key 1 and the fault on key 2; key 3 is answered normally, with bit 2
  // clear (FB). Replies keep the time of their own packet although nothing was asked in between.
  EXPECT_THAT(drain(controller), ElementsAre(Out{1020, 0xFF}, Out{1020, 0x80}, Out{2020, 0xFF},
                                             Out{2020, 0x00}, Out{2320, 0xFF}, Out{2320, 0xFB}));
  EXPECT_EQ(controller.packets().size(), 3u);
}

TEST(ControllerTest, DropLineCancelsRepliesNotYetSent) {
  Controller controller;
  controller.receive(packet_for('5'), kT0);
  EXPECT_THAT(controller.take_due(at_ms(20)), ElementsAre(0xFF, 0x00));
  // The information due at 320 ms is still waiting when the line goes.
  controller.drop_line();
  EXPECT_EQ(controller.next_due(), std::nullopt);
  EXPECT_THAT(controller.take_due(at_ms(1000)), IsEmpty());
}

// A boot image as the program sends it: a continuous flow in which 0xFF and
// whole packet-like runs are ordinary bytes.
Bytes boot_image() {
  Bytes image;
  for (int i = 0; i < 3000; ++i) image.push_back(static_cast<unsigned char>(i * 37 + i / 7));
  // Holds a complete packet for key 5, then a lone 0xFF before FF 00 00 00, a valid frame with no
  // commands. Neither may be answered, since more bytes follow at once.
  const Bytes inside = {0xFF, 0x01, 0x00, 0x35, 0x35, 0xFF, 0xFF, 0x00, 0x00, 0x00};
  image.insert(image.begin() + 1000, inside.begin(), inside.end());
  image.insert(image.end(), {0xFF, 0x01, 0x00});  // ends like an unfinished packet
  return image;
}

// Feeds `image` in reads of `chunk` bytes, one read per millisecond.
void feed(Controller& controller, const Bytes& image, std::size_t chunk, long start_ms) {
  long ms = start_ms;
  for (std::size_t i = 0; i < image.size(); i += chunk, ++ms) {
    const std::size_t end = std::min(image.size(), i + chunk);
    // The runner asks for due bytes between reads, as a real loop does.
    EXPECT_THAT(controller.take_due(at_ms(ms)), IsEmpty());
    controller.receive(Bytes(image.begin() + i, image.begin() + end), at_ms(ms));
  }
}

TEST(ControllerTest, BootStreamIsRecordedByteForByteAndNotAnswered) {
  const Bytes image = boot_image();
  // Reads of 5 put the packet at offset 1000 into a read of its own, so even a read that is
  // exactly a packet has to stay boot stream when the next one follows 1 ms later.
  for (std::size_t chunk : {std::size_t{1}, std::size_t{5}, std::size_t{4096}}) {
    SCOPED_TRACE("reads of " + std::to_string(chunk));
    Controller controller;
    feed(controller, image, chunk, 0);
    EXPECT_THAT(drain(controller), IsEmpty());
    EXPECT_EQ(controller.boot_stream(), image);
    EXPECT_EQ(controller.received(), image);
    EXPECT_THAT(controller.packets(), IsEmpty());
  }
}

TEST(ControllerTest, PacketAfterABootStreamIsAnswered) {
  const Bytes image = boot_image();
  struct Case {
    const char* name;
    long packet_ms;  // when the packet comes, counted from the last boot read
  };
  for (const Case& c : {Case{"in the same burst", 1}, Case{"after a pause", 5000}}) {
    SCOPED_TRACE(c.name);
    Controller controller;
    feed(controller, image, 64, 0);
    // Rounds up to the number of reads, counted from 0: 3013 bytes make 48 reads, the last at 47
    // ms.
    const long last_boot_ms = static_cast<long>((image.size() + 63) / 64) - 1;
    const long packet_ms = last_boot_ms + c.packet_ms;
    if (c.packet_ms > 20) {
      EXPECT_THAT(controller.take_due(at_ms(packet_ms)), IsEmpty());
    }
    // In the same burst the image's closing FF 01 00 runs straight into the packet. The frame that
    // starts at that tail, FF 01 00 FF 01, doesn't end the burst, so it must not be taken for the
    // packet.
    controller.receive(packet_for('h'), at_ms(packet_ms));
    EXPECT_THAT(drain(controller),
                ElementsAre(Out{packet_ms + 20, 0xFF}, Out{packet_ms + 20, 0x00},
                            Out{packet_ms + 320, 0xFF}, Out{packet_ms + 320, 0x80}));
    EXPECT_EQ(controller.boot_stream(), image);
    ASSERT_EQ(controller.packets().size(), 1u);
    EXPECT_EQ(controller.packets()[0].bytes, packet_for('h'));
  }
}

TEST(ControllerTest, ByteWithinTheQuietGapKeepsAFrameFromBeingAnswered) {
  Controller controller;
  controller.receive(packet_for('5'), at_ms(0));
  // 19 ms is still inside the 20 ms gap: the packet no longer ends the burst, so all six bytes
  // become boot stream.
  controller.receive({0x42}, at_ms(19));
  EXPECT_THAT(drain(controller), IsEmpty());
  EXPECT_EQ(controller.boot_stream(), (Bytes{0xFF, 0x01, 0x00, 0x35, 0x35, 0x42}));

  // The judgement also holds when nobody asked the engine during the gap.
  Controller unasked;
  unasked.receive({0x42}, at_ms(0));
  unasked.receive(packet_for('5'), at_ms(20));
  EXPECT_THAT(drain(unasked),
              ElementsAre(Out{40, 0xFF}, Out{40, 0x00}, Out{340, 0xFF}, Out{340, 0xEF}));
  EXPECT_EQ(unasked.boot_stream(), Bytes{0x42});
}

// The program held up between two bytes of a packet (a busy machine; on a pty
// the bytes come as it writes them): the start of a frame on a quiet line
// waits up to kFrameStall for the rest. Past it, or once a byte shows that
// no frame is coming, the bytes are boot stream as usual.
TEST(ControllerTest, TheStartOfAFrameOnAQuietLineWaitsForTheRest) {
  Controller held;
  held.receive({0xFF, 0x01, 0x00}, at_ms(0));
  held.receive({0x35, 0x35}, at_ms(999));
  EXPECT_THAT(drain(held),
              ElementsAre(Out{1019, 0xFF}, Out{1019, 0x00}, Out{1319, 0xFF}, Out{1319, 0xEF}));
  EXPECT_THAT(held.boot_stream(), IsEmpty());

  Controller stalled;
  stalled.receive({0xFF, 0x01}, at_ms(0));
  stalled.receive(packet_for('5'), at_ms(1000));
  EXPECT_THAT(drain(stalled),
              ElementsAre(Out{1020, 0xFF}, Out{1020, 0x00}, Out{1320, 0xFF}, Out{1320, 0xEF}));
  EXPECT_EQ(stalled.boot_stream(), (Bytes{0xFF, 0x01}));

  Controller no_frame;
  no_frame.receive({0xFF, 0x07}, at_ms(0));
  no_frame.receive(packet_for('5'), at_ms(20));
  EXPECT_THAT(drain(no_frame),
              ElementsAre(Out{40, 0xFF}, Out{40, 0x00}, Out{340, 0xFF}, Out{340, 0xEF}));
  EXPECT_EQ(no_frame.boot_stream(), (Bytes{0xFF, 0x07}));

  // Boot stream that looks like the start of a six-byte frame and ends with
  // a whole empty one: only once the stall is over is it a packet, and it is
  // answered then.
  Controller ends_whole;
  ends_whole.receive({0xFF, 0x06, 0x00, 0xFF, 0x00, 0x00, 0x00}, at_ms(0));
  EXPECT_THAT(drain(ends_whole),
              ElementsAre(Out{1000, 0xFF}, Out{1000, 0x00}, Out{1300, 0xFF}, Out{1300, 0xFF}));
  EXPECT_EQ(ends_whole.boot_stream(), (Bytes{0xFF, 0x06, 0x00}));
  ASSERT_EQ(ends_whole.packets().size(), 1u);
  EXPECT_EQ(ends_whole.packets()[0].answered_at, at_ms(1000));
}

// The controller of --simulate keeps no history, and a burst holds no more
// than a packet's length: a stream with no pause in it is handed on as boot
// stream while it comes, so memory stays flat however long it runs.
TEST(ControllerTest, WithoutAHistoryAnEndlessStreamHoldsNoMemory) {
  const Bytes image = boot_image();
  Controller controller(History::kNone);
  std::size_t fed = 0;
  std::size_t taken = 0;
  auto take = [&] {
    for (unsigned char b : controller.take_boot_bytes()) {
      // A failed ASSERT_EQ leaves only this lambda, not the test.
      ASSERT_EQ(b, image[taken % image.size()]) << "byte " << taken;
      ++taken;
    }
  };
  long ms = 0;
  for (int round = 0; round < 50; ++round) {
    // ms runs on across the rounds, so some 150,000 bytes come with no pause longer than 1 ms.
    for (std::size_t i = 0; i < image.size(); i += 64, ++ms) {
      const std::size_t end = std::min(image.size(), i + 64);
      controller.receive(Bytes(image.begin() + static_cast<std::ptrdiff_t>(i),
                               image.begin() + static_cast<std::ptrdiff_t>(end)),
                         at_ms(ms));
      fed += end - i;
      take();
      // All but what could still be the start of a packet.
      ASSERT_LE(fed - taken, kMaxFrame) << "after " << fed << " bytes";
    }
  }
  // The last read was at ms - 1, so the quiet gap is over by now; the held tail FF 01 00 can't
  // become a packet any more, and the take() below gets it.
  EXPECT_THAT(controller.take_due(at_ms(ms + 20)), IsEmpty());
  take();
  EXPECT_EQ(taken, fed);
  EXPECT_THAT(controller.received(), IsEmpty());
  EXPECT_THAT(controller.boot_stream(), IsEmpty());
  EXPECT_THAT(controller.sent(), IsEmpty());
}

}  // namespace
}  // namespace vqr::sim
