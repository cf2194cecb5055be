// The trace reader fed random files, as --replay reads a trace.
//
// Properties:
// - It reads a trace or names what is wrong and where: never a crash, and a
//   line number within the file (0 only for the file as a whole).
// - A trace it reads holds for each byte line as many times as bytes, none
//   earlier than the one before; its exchanges give each reply byte a time
//   after the packet, none earlier than the byte before it.
// - A header it reads, written again, reads back the same.
#include <algorithm>
#include <string>
#include <string_view>

#include "fuzz_check.h"
#include "trace/trace_format.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vqr;
  using fuzz::check;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const ParsedTrace parsed = parse_trace(text);
  if (!parsed.trace) {
    check(!parsed.error.empty(), "a refusal that says nothing");
    const auto lines = static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
    check(parsed.error_line <= lines + 1, "a refusal at a line the file does not have");
    check(parsed.error_line > 0 || text.empty(), "a refusal of a file that is not empty at no line");
    return 0;
  }
  const TraceFile& trace = *parsed.trace;
  check(trace.version == 0 || trace.version == kTraceFormatVersion, "a version it does not know");
  check(trace.header.has_value() == (trace.version > 0), "a header in version 0 or none later");
  // Steps that cover the bytes in order, each later than the one before.
  auto steps_hold = [](const TimeSteps& steps, std::size_t bytes) {
    if (steps.empty()) return bytes == 0;
    if (steps.front().from != 0 || steps.back().from >= bytes) return false;
    for (std::size_t i = 1; i < steps.size(); ++i) {
      if (steps[i].from <= steps[i - 1].from || steps[i].at <= steps[i - 1].at) return false;
    }
    return true;
  };
  for (const TraceLine& line : trace.lines) {
    check(steps_hold(line.offsets, line.bytes.size()), "bytes without their times in order");
    check(line.offsets.empty() || line.offsets.front().at == TraceDuration{},
          "a line whose first byte is not at its stamp");
  }
  for (const TracedExchange& exchange : traced_exchanges(trace)) {
    check(steps_hold(exchange.after_packet, exchange.replies.size()),
          "replies without their times in order");
    check(exchange.after_packet.empty() || exchange.after_packet.front().at >= TraceDuration{},
          "a reply before its packet");
  }
  if (trace.header) {
    const ParsedTrace again = parse_trace(header_line(*trace.header) + "\n");
    check(again.trace && again.trace->header == trace.header, "a header that reads back otherwise");
  }
  return 0;
}
