// End-to-end tests of the command exchange: the real program on a terminal,
// the simulated controller on its serial line with scripted faults, the
// fields and the bit column read off the screen.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "harness.h"

namespace vqr::e2e {
namespace {

using sim::Bytes;
using sim::Step;

const Bytes kPacket5 = {0xFF, 0x01, 0x00, 0x35, 0x35};
const Bytes kPacketA = {0xFF, 0x01, 0x00, 0x61, 0x61};

const std::string kRepeat = "Повторите запрос или выходите.";
const std::string kNoAnswer = "Нет ответа от контроллера !";
const std::string kNoInformation = "Нет инф. байта в течении 3 сек !";

// What key 5 and key a show when the loopback rig answers as usual.
const Fields kFiveDone{"5", "Передана команда:5", "FF 00", "FF EF", "11110111"};
const Fields kADone{"a", "Передана команда:a", "FF 00", "FF 01", "10000000"};

Bytes joined(const Bytes& a, const Bytes& b) {
  Bytes all = a;
  all.insert(all.end(), b.begin(), b.end());
  return all;
}

// Each 1 of the bit column in light green and each 0 in light red, on the
// main screen's light grey.
void expect_bit_colours(const Station& station) {
  const std::string bits = station.fields().bits;
  for (int n = 0; n < 8; ++n) {
    const int row = place::kFirstBitRow + n;
    const int want = bits[n] == '1' ? colour::kLightGreen : colour::kLightRed;
    EXPECT_EQ(station.term().fg(row, place::kBitColumn), want) << "bit " << n << ": " << bits[n];
    EXPECT_EQ(station.term().bg(row, place::kBitColumn), colour::kLightGrey) << "bit " << n;
  }
}

TEST(CommandExchangeTest, KeysFiveAndASendTheirPacketsAndShowBothReplies) {
  Station station;
  ASSERT_TRUE(station.reach_main()) << station.term().dump();

  station.key("5");
  ASSERT_TRUE(station.wait_fields(kFiveDone)) << station.fields() << "\n" << station.term().dump();
  EXPECT_EQ(station.controller().received(), kPacket5);
  ASSERT_EQ(station.controller().packets().size(), 1u);
  EXPECT_TRUE(station.controller().packets()[0].checksum_ok);
  expect_bit_colours(station);

  station.key("a");
  ASSERT_TRUE(station.wait_fields(kADone)) << station.fields() << "\n" << station.term().dump();
  EXPECT_EQ(station.controller().received(), joined(kPacket5, kPacketA));
  EXPECT_EQ(station.controller().sent(), (Bytes{0xFF, 0x00, 0xFF, 0xEF, 0xFF, 0x00, 0xFF, 0x01}));
  expect_bit_colours(station);
  EXPECT_EQ(station.term().bells(), 0) << "no step of the exchange sounds the bell";
  EXPECT_TRUE(station.term().running());
}

TEST(CommandExchangeTest, EachReplyOrFaultOfTheControllerGetsItsReport) {
  struct Case {
    const char* name;
    Step step;  // the controller's answer to key 5
    Fields want;
  };
  // Key a goes first and succeeds, so that a bit column left unchanged shows
  // its bits (10000000) and is told apart from one that was rewritten.
  const std::vector<Case> cases = {
      {"FF 05: bits 7 and 6 clear, no fault",
       Step::status(0x05),
       {"5", "Передана команда:5", "FF 05", "FF EF", "11110111"}},
      {"a lone 00 counts as FF 00", Step::lone_zero(), kFiveDone},
      {"each second byte 50 ms late", Step::late_second_byte(), kFiveDone},
      {"information 12 34 without its marker",
       Step::information_without_marker(0x12, 0x34),
       {"5", "Передана команда:5", "FF 00", "12 34", "00101100"}},
      {"silence", Step::silence(), {"5", kRepeat, kNoAnswer, "", "10000000"}},
      {"FF 80", Step::status(0x80), {"5", "Брак посылки!", "FF 80", "", "10000000"}},
      {"FF 40", Step::status(0x40), {"5", "Брак ОЗУ МИ!", "FF 40", "", "10000000"}},
      {"FF C0", Step::status(0xC0), {"5", "Брак посылки и брак ОЗУ МИ!", "FF C0", "", "10000000"}},
      {"55 dropped, then FF 40",
       Step::garbage_then_status(0x55, 0x40),
       {"5", "Брак ОЗУ МИ!", "FF 40", "", "10000000"}},
      // Six seconds of real time: the information wait runs out.
      {"status reply without information reply",
       Step::status_only(),
       {"5", kRepeat, "FF 00", kNoInformation, "XXXXXXXX"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Station station;
    ASSERT_TRUE(station.reach_main()) << station.term().dump();
    station.key("a");
    ASSERT_TRUE(station.wait_fields(kADone)) << station.fields() << "\n" << station.term().dump();

    station.controller().script(c.step);
    station.key("5");
    ASSERT_TRUE(station.wait_fields(c.want)) << station.fields() << "\n" << station.term().dump();

    EXPECT_EQ(station.controller().received(), joined(kPacketA, kPacket5))
        << "one packet per command, nothing resent";
    if (c.want.bits == "XXXXXXXX") {
      // Written in the colour that the bit display of key a left in force.
      for (int n = 0; n < 8; ++n) {
        EXPECT_EQ(station.term().fg(place::kFirstBitRow + n, place::kBitColumn), colour::kLightCyan)
            << "bit " << n;
      }
    } else {
      expect_bit_colours(station);
    }
    EXPECT_TRUE(station.term().running());
    EXPECT_EQ(station.term().bells(), 0);
  }
}

TEST(CommandExchangeTest, EscDuringTheInformationWaitEndsTheProgramAtOnce) {
  Station station;
  ASSERT_TRUE(station.reach_main()) << station.term().dump();
  station.controller().script(Step::status_only());
  station.key("5");
  // The status reply is shown while the program waits for the information.
  ASSERT_TRUE(station.wait_fields({"5", "Передана команда:5", "FF 00", "", "XXXXXXXX"}))
      << station.fields() << "\n"
      << station.term().dump();

  station.key(keys::kEsc);
  ASSERT_TRUE(station.wait_exit()) << station.term().dump();
  EXPECT_EQ(station.term().exit_status(), 0);
  EXPECT_EQ(station.term().output().find(kNoInformation), std::string::npos)
      << "the wait ran out instead of ending at the Esc";

  const termios before = station.term().termios_before();
  const termios after = station.term().termios_now();
  EXPECT_EQ(after.c_lflag & (ECHO | ICANON | ISIG | IEXTEN),
            before.c_lflag & (ECHO | ICANON | ISIG | IEXTEN));
  EXPECT_EQ(after.c_iflag & (ICRNL | IXON), before.c_iflag & (ICRNL | IXON));
  EXPECT_EQ(after.c_oflag & (OPOST | ONLCR), before.c_oflag & (OPOST | ONLCR));
  EXPECT_TRUE(station.term().cursor_visible());
  for (int r = 1; r <= station.term().rows(); ++r) {
    EXPECT_EQ(station.term().row(r), std::string(80, ' ')) << "row " << r << " not cleared\n"
                                                           << station.term().dump();
  }
  EXPECT_EQ(station.controller().received(), kPacket5);
}

}  // namespace
}  // namespace vqr::e2e
