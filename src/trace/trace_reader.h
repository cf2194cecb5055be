// The trace that --replay reads back: the file read whole and parsed
// strictly (trace/trace_format.h).
#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "trace/trace_format.h"

namespace vqr {

// A trace that a day at the bench makes is a few megabytes; one larger than
// this is refused rather than held.
inline constexpr std::size_t kTraceReadLimit = std::size_t{64} * 1024 * 1024;

// The trace in `path`; nullopt with `error` set, naming the file and the
// line at fault, when it cannot be replayed.
std::optional<TraceFile> read_trace(const std::string& path, std::string& error);

}  // namespace vqr
