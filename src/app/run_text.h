// The text of an unattended run, in the locale's language: one line per
// command on standard output ("5: status FF 00; information FF EF; bits 0..7
// 11110111"), and the summary that ends the run on standard error.
#pragma once

#include <string>

#include "app/run_record.h"

namespace vqr {

// The command's line, its key first.
std::string text_line(const CommandRecord& command);
// "test_vqr: 2 commands: 2 ok, 0 port or cable, ...", with the spreads of
// the reply times and the signal that ended the run (`signal`, 0 for none).
std::string summary_text(const RunSummary& summary, int signal);
// Why the keys after the last command were not run ("not run: interrupted by
// signal 2"); empty for a run that ran them all.
std::string end_text(const RunRecord& record);

}  // namespace vqr
