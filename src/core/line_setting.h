// A serial line setting as a value: the baud rate, the data bits, the parity,
// the stop bits and the flow control. The program asks for one with a PC
// serial init byte; everything the ports need of it (the termios setting, the
// values the COM port option sends, the line time of a byte, the text) comes
// from this value, and so does the list of the parts a device did not take.
#pragma once

#include <string>

#include "core/clock.h"

namespace vqr {

// Numbered as the COM port option (RFC 2217) numbers them.
enum class Parity { kUnknown = 0, kNone = 1, kOdd = 2, kEven = 3, kMark = 4, kSpace = 5 };
enum class FlowControl { kUnknown = 0, kNone = 1, kXonXoff = 2, kRtsCts = 3 };

// A setting read back from a device or a port server may leave parts
// unknown: a baud rate, data bits or stop bits of 0, kUnknown for the rest. A
// default LineSetting knows nothing.
struct LineSetting {
  unsigned baud = 0;
  unsigned data_bits = 0;
  Parity parity = Parity::kUnknown;
  unsigned stop_bits = 0;
  FlowControl flow_control = FlowControl::kUnknown;
  bool operator==(const LineSetting&) const = default;
};

// The baud rates of a PC serial init byte, by the value of its bits 7-5.
inline constexpr unsigned kInitByteBauds[8] = {110, 150, 300, 600, 1200, 2400, 4800, 9600};

// The setting of a PC serial init byte: bits 7-5 the baud rate (110..9600),
// bits 4-3 the parity (00 and 10 none, 01 odd, 11 even), bit 2 the stop bits,
// bits 1-0 the data bits; never flow control.
LineSetting line_setting_of(unsigned char init_byte);

// As serial tools write it: "9600 8O1"; a parity or stop bits not known is
// "?".
std::string line_setting_text(const LineSetting& setting);
// The same, the stop bits given as the COM port option codes them (1 one, 2
// two, 3 one and a half), which a LineSetting cannot hold.
std::string line_setting_text(const LineSetting& setting, unsigned stop_bits_code);
// As people write the flow control: "no flow control", "XON/XOFF",
// "RTS/CTS"; "flow control ?" when it is not known.
const char* flow_control_text(FlowControl flow_control);

// The line time of one byte: start bit, data bits, parity bit and stop bits
// at the baud rate; zero when the baud rate is unknown.
Duration line_byte_time(const LineSetting& setting);

// The parts of `wanted` that `got` lacks ("baud, parity"), in the order baud,
// data bits, parity, stop bits, flow control; empty when it has them all.
std::string refused_parts(const LineSetting& wanted, const LineSetting& got);

}  // namespace vqr
