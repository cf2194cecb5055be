// What the main screen's fields show at the end of a command, as one value:
// made once from the result of an exchange or a boot transfer, drawn by the
// console, written by the unattended run and so kept in the trace.
#pragma once

#include <string>

#include "core/exchange_view.h"

namespace vqr {

struct Report {
  std::string command;      // the Command field
  std::string help;         // the Help field
  std::string status;       // the Status field
  std::string information;  // the Information field
  // The bit column, bit 0 first ('1', '0', or 'X' for no byte); empty where
  // the column keeps what it showed.
  std::string marks;
  bool bell = false;  // the report rings the bell
  // The report in one line, as the unattended run writes it: the texts that
  // tell the outcome; empty after an exchange that succeeded, whose fields
  // show the replies themselves.
  std::string line;
  bool operator==(const Report&) const = default;
};

// The report of an exchange on the port ncom (0 for COM1, 1 for COM2), the
// information byte's bits tested with `maska`. An exchange ended by Esc has
// none: this gives what the fields showed when Esc came.
Report report_of(const ExchangeResult& result, int ncom, int maska);
// The report of a boot transfer: "0" and its text in the Help field.
Report report_of(const BootResult& result, int ncom);
// The report of a key that is no command.
Report invalid_command_report();

}  // namespace vqr
