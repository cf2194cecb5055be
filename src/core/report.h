// The Report (core/exchange_view.h) of an exchange, a boot transfer and a key
// that is no command: the one place that chooses the texts the fields show
// for each step and outcome.
#pragma once

#include <string>

#include "core/exchange_view.h"

namespace vqr {

// The report of an exchange on the port ncom (0 for COM1, 1 for COM2), the
// information byte's bits tested with `maska`, as far as it has come (its
// outcome kUnderWay) or at its end. An exchange ended by Esc has none: this
// gives what the fields showed when Esc came.
Report report_of(const ExchangeResult& result, int ncom, int maska);
// The report of a boot transfer: "0" and its text in the Help field.
Report report_of(const BootResult& result, int ncom);
// The report of a key that is no command.
Report invalid_command_report();

}  // namespace vqr
