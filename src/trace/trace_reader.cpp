/*
 * Loads a trace in two stages, a size-limited read of the whole file and then the strict parse,
 * and turns a failure of either into one message that names the path.
 */
#include "trace/trace_reader.h"

#include "core/escaped.h"
#include "core/messages.h"
#include "platform/input_file.h"

namespace vqr {

std::optional<TraceFile> read_trace(const std::string& path, std::string& error) {
  std::string why;
  const std::optional<std::string> text = read_small_file(path, kTraceReadLimit, why);
  if (!text) {
    error = formatted(_("cannot read the trace %s: %s"), escaped(path).c_str(), why.c_str());
    return std::nullopt;
  }
  ParsedTrace parsed = parse_trace(*text);
  if (!parsed.trace) {
    error = parsed.error_line == 0
                ? formatted(_("cannot replay %s: %s"), escaped(path).c_str(), parsed.error.c_str())
                : formatted(_("cannot replay %s: line %zu: %s"), escaped(path).c_str(), parsed.error_line,
                            parsed.error.c_str());
    return std::nullopt;
  }
  return std::move(parsed.trace);
}

}  // namespace vqr
