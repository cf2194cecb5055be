/*
 * Unpacks the bit fields of an init byte into line setting text.
 */
#include "core/serial_port.h"

#include <cstdio>

namespace vqr {

std::string line_setting_text(unsigned char init_byte) {
  static constexpr int kBaud[8] = {110, 150, 300, 600, 1200, 2400, 4800, 9600};
  // Parity codes 00 and 10 both mean none.
  static constexpr char kParity[4] = {'N', 'O', 'N', 'E'};
  char text[16];
  // 0xEB splits into 7, 1, 0 and 3, which gives "9600 8O1".
  std::snprintf(text, sizeof text, "%d %d%c%d", kBaud[init_byte >> 5], 5 + (init_byte & 0x03),
                kParity[(init_byte >> 3) & 0x03], (init_byte & 0x04) ? 2 : 1);
  return text;
}

}  // namespace vqr
