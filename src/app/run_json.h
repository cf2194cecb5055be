// The --json lines of an unattended run: one JSON object per command, then
// one for the summary, each with `time`, when it was written, and
// `format_version`. Keys, result codes and numbers are the same in every
// language; texts meant for the operator (`report`, `port_problem`,
// `image_problem`) are in the locale's. docs/run-json.schema.json is the
// schema of the lines; the tests check the program's lines against it.
//
// The version is on every line, not on a first line of its own: a line read
// alone (grep, a log collector, the lines of many runs joined in one file)
// still says its format, and a reader that takes each line for a command or
// a summary, as the lines have always been, meets nothing else. It is the
// last member, so that a line still begins with "{"key":" or "{"summary":".
#pragma once

#include <string>

#include "app/run_record.h"

namespace vqr {

// The lines' format; it changes when a member changes its meaning or goes,
// not when one is added.
inline constexpr int kRunJsonFormat = 1;

// The command's object; `time` is when the line is written (ISO 8601).
std::string json_line(const CommandRecord& command, const std::string& time);
// The summary's object: the counts, the spreads, where and with what the run
// ran, its exit status, and the port's problem when it kept the run from
// running at all.
std::string json_summary(const RunRecord& record, const std::string& time);

}  // namespace vqr
