/*
 * Checks the text line_setting_text gives when handed an init byte directly, with one table of
 * bytes and expected texts.
 */
#include "core/serial_port.h"

#include <gtest/gtest.h>

namespace vqr {
namespace {

TEST(LineSettingText, WritesEachFieldOfTheInitByteAsSerialToolsDo) {
  struct Case {
    unsigned char init_byte;
    const char* text;
  };
  // From the top, the bits are three for baud, two for parity, one for stop bits and two for data
  // size.
  const Case cases[] = {
      {kLineSetting, "9600 8O1"},  // 111 01 0 11, the program's own
      {0x03, "110 8N1"},           // 000 00 0 11, the slowest baud code
      {0xC3, "4800 8N1"},          // 110 00 0 11
      {0xF3, "9600 8N1"},          // 111 10 0 11: parity code 10 is none as well
      {0xFB, "9600 8E1"},          // 111 11 0 11
      {0xE7, "9600 8N2"},          // 111 00 1 11
      {0x00, "110 5N1"},           // 000 00 0 00
      {0x41, "300 6N1"},           // 010 00 0 01
      {0xAA, "2400 7O1"},          // 101 01 0 10
      {0xFF, "9600 8E2"},          // 111 11 1 11
  };
  for (const Case& c : cases) {
    // The cast makes a failure print the byte as a number instead of a character.
    EXPECT_EQ(line_setting_text(c.init_byte), c.text) << static_cast<int>(c.init_byte);
  }
}

}  // namespace
}  // namespace vqr
