// The --json lines of an unattended run: one JSON object per command, then
// one for the summary, each with `time`, when it was written. Keys, result
// codes and numbers are the same in every language; texts meant for the
// operator (`report`, `port_problem`, `image_problem`) are in the locale's.
#pragma once

#include <string>

#include "app/run_record.h"

namespace vqr {

// The command's object; `time` is when the line is written (ISO 8601).
std::string json_line(const CommandRecord& command, const std::string& time);
// The summary's object: the counts, the spreads, where and with what the run
// ran, its exit status, and the port's problem when it kept the run from
// running at all.
std::string json_summary(const RunRecord& record, const std::string& time);

}  // namespace vqr
