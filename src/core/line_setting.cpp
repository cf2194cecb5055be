/*
 * Converts a line setting between its forms: a PC init byte into a LineSetting, and a LineSetting
 * into text, a byte's line time, or the list of parts in which two settings differ. The functions
 * share no state, and parts left unknown (0 or kUnknown) are accepted.
 */
#include "core/line_setting.h"

#include <chrono>
#include <cstdio>

namespace vqr {

LineSetting line_setting_of(unsigned char init_byte) {
  static constexpr unsigned kBaud[8] = {110, 150, 300, 600, 1200, 2400, 4800, 9600};
  static constexpr Parity kParity[4] = {Parity::kNone, Parity::kOdd, Parity::kNone, Parity::kEven};
  // 0xE3 is 111 00 0 11 in binary: kBaud[7] is 9600, 5 + 3 gives 8 data bits, kParity[0] is none,
  // and bit 2 clear gives 1 stop bit.
  return {kBaud[init_byte >> 5], 5u + (init_byte & 0x03u), kParity[(init_byte >> 3) & 0x03],
          (init_byte & 0x04) ? 2u : 1u, FlowControl::kNone};
}

std::string line_setting_text(const LineSetting& setting) {
  // Indexed by the value of Parity, so the letters must stay in the order of its enumerators.
  static constexpr char kParity[] = "?NOEMS";
  char text[32];
  std::snprintf(text, sizeof text, "%u %u%c%u", setting.baud, setting.data_bits,
                kParity[static_cast<int>(setting.parity)], setting.stop_bits);
  return text;
}

Duration line_byte_time(const LineSetting& setting) {
  // Also keeps the division below from dividing by zero.
  if (setting.baud == 0) return Duration::zero();
  const bool parity_bit = setting.parity != Parity::kNone && setting.parity != Parity::kUnknown;
  const unsigned bits = 1 + setting.data_bits + (parity_bit ? 1 : 0) + setting.stop_bits;
  const std::chrono::duration<double> seconds(static_cast<double>(bits) / setting.baud);
  return std::chrono::duration_cast<Duration>(seconds);
}

std::string refused_parts(const LineSetting& wanted, const LineSetting& got) {
  std::string names;
  auto note = [&names](bool differs, const char* name) {
    if (!differs) return;
    if (!names.empty()) names += ", ";
    names += name;
  };
  note(wanted.baud != got.baud, "baud");
  note(wanted.data_bits != got.data_bits, "data bits");
  note(wanted.parity != got.parity, "parity");
  note(wanted.stop_bits != got.stop_bits, "stop bits");
  note(wanted.flow_control != got.flow_control, "flow control");
  return names;
}

}  // namespace vqr
