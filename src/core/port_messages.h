// What the program says about a port's trouble, or a boot image's, in one
// sentence: to the operator in the language of the locale (standard error), or
// in English for the line trace, whose records read the same in every locale;
// as a code for the records that machines read; and for a port, in the words
// of the main screen's port line. Each kind of port trouble has one row of a
// table that holds all of them.
#pragma once

#include <string>

#include "core/exchange_view.h"
#include "core/port_problem.h"

namespace vqr {

enum class Wording {
  kOperator,  // translated, the system's error text in the locale's language
  kRecord,    // English, as the trace keeps it
};

// "cannot open /dev/ttyUSB0: Permission denied; join the group 'dialout' that
// owns it"; empty for a port that works.
std::string port_problem_text(const PortProblem& problem, Wording wording);
// Why a transfer's image could not be sent: "Permission denied", "a directory,
// not a regular file", "shorter than 8 KiB"; empty for an outcome that is no
// trouble with the image.
std::string boot_problem_text(const BootResult& result, Wording wording);

// The problem's kind as a code that records carry for machines to read, the
// same in every language ("in_use", "vanished", "hung_up", "other_device", "refused", ...);
// null for a port that works.
const char* port_problem_code(const PortProblem& problem);
// What the main screen's port line says of the problem's kind: "нет
// устройства", "нет доступа (группа dialout)"; empty for a port that works.
std::string port_fault_screen_text(const PortProblem& problem);
// The same for a transfer's image: "no_file", "no_access", "name_too_long",
// "not_regular_file", "open_failed", "short_image", "read_error", "too_large",
// "changed_while_read"; null for an outcome that is no trouble with the image.
const char* boot_problem_code(const BootResult& result);

}  // namespace vqr
