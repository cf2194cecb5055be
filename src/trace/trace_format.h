// The trace file's format, as the trace writes it and as --replay reads it
// back (docs/trace-format.md describes it for people).
//
// Version 1 opens with a header line, "test_vqr trace 1" and tab-separated
// name=value fields: when the run started, the port, the device, the
// program's version, the line setting and the unit under test. Version 0 is
// the trace of the program before the header: its first line is the note
// "test_vqr VERSION: COMn on DEVICE". Every other line of both is
//
//   STAMP   TEXT                  a note
//   STAMP > BYTES   LABEL         bytes sent, STAMP the first one's time
//   STAMP < BYTES   LABEL         bytes received
//   STAMP > N bytes, CRC-32 HHHHHHHH   boot transfer
//
// STAMP is milliseconds since the start with three decimals, right-aligned in
// ten columns before the point; BYTES are two upper-case hex digits each,
// a byte that came a millisecond or more after the one before it preceded by
// "[+N ms]". Every line ends with a newline, so a line without one was cut.
//
// Pure: text in, values out.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vqr {

// The version this program writes; it reads this one and every one before it.
inline constexpr int kTraceFormatVersion = 1;

// What the header of a version 1 trace says about the run.
struct TraceHeader {
  std::string time;     // the start of the run, ISO 8601 with the UTC offset
  std::string port;     // COM1 or COM2
  std::string device;   // the serial device as the operator named it
  std::string version;  // the program's version
  std::string line;     // the line setting: its code and its text, "EB 9600 8O1"
  std::string unit;     // the unit under test, empty when none was named

  bool operator==(const TraceHeader&) const = default;
};

// The header's line setting: the code and its text, "EB 9600 8O1".
std::string line_field(unsigned char init_byte);
// The first line of a version 1 trace, without its newline.
std::string header_line(const TraceHeader& header);

using TraceDuration = std::chrono::microseconds;

// When the bytes of a run of bytes came, as steps: the bytes from `from` up
// to the next step's came `at` (after the line's stamp, or after the packet),
// each step later than the one before. A line of a million bytes with no gap
// is one step: memory goes with the bytes, not with a time for each.
struct TimeStep {
  std::size_t from = 0;
  TraceDuration at{};

  bool operator==(const TimeStep&) const = default;
};
using TimeSteps = std::vector<TimeStep>;

// The time of the byte at `index` by its steps; zero where none says.
TraceDuration time_of(const TimeSteps& steps, std::size_t index);

struct TraceLine {
  enum class Kind { kNote, kSent, kReceived, kBoot };
  Kind kind = Kind::kNote;
  std::size_t number = 0;  // its line number in the file, from 1
  TraceDuration at{};      // the stamp: since the start of the run
  std::string text;        // a note's text, or the label of a byte line
  // The bytes of a byte line, with their times since the line's stamp (the
  // first step at zero).
  std::vector<unsigned char> bytes;
  TimeSteps offsets;
  std::uint64_t boot_count = 0;  // a boot line's byte count
  std::uint32_t boot_crc = 0;
};

struct TraceFile {
  int version = 0;
  std::optional<TraceHeader> header;  // version 1 and later
  std::vector<TraceLine> lines;       // every line after the header
};

// A trace read whole, or why it cannot be: `error` names the first fault and
// `error_line` its line (0 when it is the file as a whole).
struct ParsedTrace {
  std::optional<TraceFile> trace;
  std::string error;
  std::size_t error_line = 0;
};

// Reads the text of a trace file strictly: every line must be one of the
// kinds above, and the first must say which version the file is.
ParsedTrace parse_trace(std::string_view text);

// One packet of a trace and what the line brought after it: every byte
// received from the packet on, up to the next packet or boot transfer, with
// its time after the packet's stamp (never before it), in the order received.
struct TracedExchange {
  std::vector<unsigned char> packet;
  std::size_t line = 0;  // the packet's line number
  std::vector<unsigned char> replies;
  TimeSteps after_packet;
};

std::vector<TracedExchange> traced_exchanges(const TraceFile& trace);

}  // namespace vqr
