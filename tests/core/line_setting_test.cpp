#include "core/line_setting.h"

#include <gtest/gtest.h>

#include <chrono>

#include "core/serial_port.h"

namespace vqr {
namespace {

// Every field of the init byte, decoded once; the text and the line time of a
// byte follow from the setting.
TEST(LineSettingTest, TheInitByteGivesEachFieldItsTextAndItsByteTime) {
  constexpr Parity N = Parity::kNone, O = Parity::kOdd, E = Parity::kEven;
  struct Case {
    unsigned char init_byte;
    LineSetting setting;
    const char* text;
    int bits;  // start, data, parity and stop bits of a byte
  };
  const Case cases[] = {
      {kLineSetting, {9600, 8, O, 1}, "9600 8O1", 11},  // 111 01 0 11, the program's own
      {0x03, {110, 8, N, 1}, "110 8N1", 10},            // 000 00 0 11, each baud code ...
      {0x23, {150, 8, N, 1}, "150 8N1", 10},
      {0x43, {300, 8, N, 1}, "300 8N1", 10},
      {0x63, {600, 8, N, 1}, "600 8N1", 10},
      {0x83, {1200, 8, N, 1}, "1200 8N1", 10},
      {0xA3, {2400, 8, N, 1}, "2400 8N1", 10},
      {0xC3, {4800, 8, N, 1}, "4800 8N1", 10},
      {0xE3, {9600, 8, N, 1}, "9600 8N1", 10},  // ... up to 9600
      {0xF3, {9600, 8, N, 1}, "9600 8N1", 10},  // 111 10 0 11: parity code 10 is none as well
      {0xFB, {9600, 8, E, 1}, "9600 8E1", 11},  // 111 11 0 11
      {0xE7, {9600, 8, N, 2}, "9600 8N2", 11},  // 111 00 1 11
      {0xEF, {9600, 8, O, 2}, "9600 8O2", 12},  // 111 01 1 11
      {0x00, {110, 5, N, 1}, "110 5N1", 7},     // 000 00 0 00, each data size ...
      {0x41, {300, 6, N, 1}, "300 6N1", 8},     // 010 00 0 01
      {0xAA, {2400, 7, O, 1}, "2400 7O1", 10},  // 101 01 0 10
      {0xFF, {9600, 8, E, 2}, "9600 8E2", 12},  // everything set at once
  };
  for (Case c : cases) {
    SCOPED_TRACE(c.text);
    c.setting.flow_control = FlowControl::kNone;  // an init byte has no flow control
    EXPECT_EQ(line_setting_of(c.init_byte), c.setting);
    EXPECT_EQ(line_setting_text(c.setting), c.text);
    const double seconds = std::chrono::duration<double>(line_byte_time(c.setting)).count();
    EXPECT_NEAR(seconds, static_cast<double>(c.bits) / c.setting.baud, 1e-9);
  }
  // 872.7 bytes a second on the program's line.
  const auto byte_time = line_byte_time(line_setting_of(kLineSetting));
  EXPECT_NEAR(1.0 / std::chrono::duration<double>(byte_time).count(), 872.7, 0.05);
}

TEST(LineSettingTest, NoBaudRateMeansNoByteTime) {
  EXPECT_EQ(line_byte_time(LineSetting{}), Duration::zero());
}

TEST(LineSettingTest, TheRefusedPartsAreThoseThatDiffer) {
  const LineSetting wanted = line_setting_of(kLineSetting);
  EXPECT_EQ(refused_parts(wanted, wanted), "");
  LineSetting no_parity = wanted;
  no_parity.parity = Parity::kNone;
  EXPECT_EQ(refused_parts(wanted, no_parity), "parity");
  LineSetting slow_with_flow = wanted;
  slow_with_flow.baud = 4800;
  slow_with_flow.flow_control = FlowControl::kRtsCts;
  EXPECT_EQ(refused_parts(wanted, slow_with_flow), "baud, flow control");
  EXPECT_EQ(refused_parts(wanted, LineSetting{}),
            "baud, data bits, parity, stop bits, flow control");
}

}  // namespace
}  // namespace vqr
