/*
 * Converts a serial line setting between its forms: init byte to value, value to text or to the
 * time of one byte, and two values to a list of their differences. The functions keep no state.
 * Unknown parts are no error: they print as "?" or 0, and an unknown baud rate gives a zero time.
 */
#include "core/line_setting.h"

#include <chrono>
#include <cstdio>

namespace vqr {

LineSetting line_setting_of(unsigned char init_byte) {
  static constexpr Parity kParity[4] = {Parity::kNone, Parity::kOdd, Parity::kNone, Parity::kEven};
  // 0xEB is 111 01 0 11: index 7 gives 9600 baud, 5 + 3 = 8 data bits, odd parity, 1 stop bit.
  return {kInitByteBauds[init_byte >> 5], 5u + (init_byte & 0x03u),
          kParity[(init_byte >> 3) & 0x03], (init_byte & 0x04) ? 2u : 1u, FlowControl::kNone};
}

std::string line_setting_text(const LineSetting& setting, unsigned stop_bits_code) {
  static constexpr char kParity[] = "?NOEMS";  // by Parity
  static constexpr const char* kStopBits[4] = {"?", "1", "2", "1.5"};
  const auto parity = static_cast<unsigned>(setting.parity);
  char text[48];
  // An out-of-range parity or stop bits code takes index 0, so the tables are never read past
  // their end.
  std::snprintf(text, sizeof text, "%u %u%c%s", setting.baud, setting.data_bits,
                kParity[parity <= 5 ? parity : 0], kStopBits[stop_bits_code <= 3 ? stop_bits_code : 0]);
  return text;
}

std::string line_setting_text(const LineSetting& setting) {
  return line_setting_text(setting, setting.stop_bits);
}

const char* flow_control_text(FlowControl flow_control) {
  switch (flow_control) {
    case FlowControl::kNone:
      return "no flow control";
    case FlowControl::kXonXoff:
      return "XON/XOFF";
    case FlowControl::kRtsCts:
      return "RTS/CTS";
    case FlowControl::kUnknown:
      break;
  }
  return "flow control ?";
}

Duration line_byte_time(const LineSetting& setting) {
  // Dividing by a zero baud rate would give infinity, no usable time.
  if (setting.baud == 0) return Duration::zero();
  // Mark and space parity also put a bit on the line.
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
  // An unknown part in `got` differs from a known one, so it is listed too.
  note(wanted.baud != got.baud, "baud");
  note(wanted.data_bits != got.data_bits, "data bits");
  note(wanted.parity != got.parity, "parity");
  note(wanted.stop_bits != got.stop_bits, "stop bits");
  note(wanted.flow_control != got.flow_control, "flow control");
  return names;
}

}  // namespace vqr
