// Unattended runs for test rigs (--run KEYS): the command keys in order over
// the same link, packet, time limits and report texts as the console, with no
// screens and no key waits. One line per command on standard output (or one
// JSON object with --json), a summary at the end, and an exit status that
// names the first kind of failure met.
#pragma once

#include <cstdio>
#include <string_view>

#include "app/command_line.h"
#include "app/run_record.h"
#include "core/services.h"
#include "core/state.h"
#include "trace/trace.h"

namespace vqr {

// Runs options.keys on the services and the state, writing the lines to `out` and the summary to
// `err` (to `out` with --json); with a trace, the keys, the steps and the
// lines go to it too. Each JSON line carries the wall-clock time it was
// written, the summary also the device and the program's `version`. Returns
// the exit status; a terminating signal ends the run with 128 + the signal,
// after the summary so far. With --junit the report of the run is written
// at its end, whatever ended it. A line of `out` or of the trace, or a report,
// that could not be written turns status 0 into kRunOutputNotWritten; a
// failed `out` or report is told on `err`.
int run_unattended(Services& services, State& state, const Options& options, std::FILE* out,
                   std::FILE* err, std::string_view version, Trace* trace = nullptr);

// A run that cannot start because another program holds the port: with --run
// --json, a summary of no commands that names the problem goes to `out`, and
// with --junit a report whose one testcase is the port's error. Returns
// kExitPortBusy.
int refuse_busy_port(const Options& options, const PortProblem& problem, Clock& clock,
                     std::string_view version, std::FILE* out, std::FILE* err);

}  // namespace vqr
