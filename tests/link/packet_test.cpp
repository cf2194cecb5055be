/*
 * Drives pered_str over a FakeRig and checks the packet it frames from the command bytes in
 * BUFKEY. The table cases compare both the bytes on the fake line and those left in BUFPER. The
 * two later tests interrupt the five-byte packet of a one-byte command, by a failing send and by
 * Esc, and tell the endings apart by the returned word.
 */
#include "link/packet.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "fakes/fakes.h"

namespace vqr {
namespace {

struct PacketCase {
  std::vector<std::uint8_t> command;
  // Marker FF, command length low byte first, the command, then the sum of the command bytes
  // modulo 256: F0 + 20 = 110 hex, so the checksum is 10.
  std::vector<std::uint8_t> packet;
};

class PacketTest : public ::testing::TestWithParam<PacketCase> {};

TEST_P(PacketTest, FramesCommandBytesWithLengthAndChecksum) {
  FakeRig rig;
  const auto& param = GetParam();
  std::copy(param.command.begin(), param.command.end(), rig.state.BUFKEY);
  const unsigned result =
      drive(rig.services, pered_str, rig.state, static_cast<int>(param.command.size()));
  EXPECT_EQ(rig.serial.sent, param.packet);
  EXPECT_EQ(std::vector<std::uint8_t>(rig.state.BUFPER, rig.state.BUFPER + param.packet.size()),
            param.packet);
  EXPECT_EQ(result & kTimeout, 0u);
  EXPECT_EQ(result, kTransmitterEmpty) << "the word of the last send";
}

INSTANTIATE_TEST_SUITE_P(
    Packets, PacketTest,
    ::testing::Values(PacketCase{{0x39}, {0xFF, 0x01, 0x00, 0x39, 0x39}},
                      PacketCase{{0x35}, {0xFF, 0x01, 0x00, 0x35, 0x35}},
                      PacketCase{{0x61}, {0xFF, 0x01, 0x00, 0x61, 0x61}},
                      PacketCase{{}, {0xFF, 0x00, 0x00, 0x00}},
                      PacketCase{{0xF0, 0x20}, {0xFF, 0x02, 0x00, 0xF0, 0x20, 0x10}},
                      PacketCase{{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF},
                                 {0xFF, 0x06, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFA}}),
    // The command bytes in hexadecimal: "39", "F0_20", "none".
    [](const ::testing::TestParamInfo<PacketCase>& case_info) {
      std::string name;
      for (std::uint8_t byte : case_info.param.command) {
        char hex[4];
        std::snprintf(hex, sizeof hex, "%02X", byte);
        name += (name.empty() ? "" : "_") + std::string(hex);
      }
      // GoogleTest rejects an empty parameter name, so the case without command bytes needs a word
      // of its own.
      return name.empty() ? std::string("none") : name;
    });

TEST(PacketSend, StopsAtTheFirstFailedByte) {
  // The index equals the number of bytes sent before the failure: 0 fails the marker, 2 the
  // length's high byte, 4 the checksum.
  for (std::size_t failing : {0u, 2u, 4u}) {
    FakeRig rig;
    rig.state.BUFKEY[0] = '5';
    rig.serial.fail_sends_from = failing;
    EXPECT_EQ(drive(rig.services, pered_str, rig.state, 1), kTimeout) << "failing send " << failing;
    EXPECT_EQ(rig.serial.sent.size(), failing);
    EXPECT_EQ(rig.serial.send_calls, failing + 1) << "nothing is tried after the failure";
  }
}

TEST(PacketSend, EscStopsTheSendingWithoutAFailure) {
  FakeRig rig;
  rig.state.BUFKEY[0] = '5';
  rig.serial.before_send = [&](std::size_t index) {
    // Index 1 is the length's low byte, so Esc is found before the third send.
    if (index == 1) rig.keyboard.press(kKeyEsc);
  };
  EXPECT_EQ(drive(rig.services, pered_str, rig.state, 1), 0u);
  EXPECT_EQ(rig.serial.sent, (std::vector<std::uint8_t>{0xFF, 0x01})) << "the byte being sent goes";
  EXPECT_EQ(rig.state.c, kKeyEsc);
}

}  // namespace
}  // namespace vqr
