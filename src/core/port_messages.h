// What the program says about a port's trouble, in one sentence: to the
// operator in the language of the locale (standard error), or in English for
// the line trace, whose records read the same in every locale; and as a code
// for the records that machines read.
#pragma once

#include <string>

#include "core/port_problem.h"

namespace vqr {

enum class Wording {
  kOperator,  // translated, the system's error text in the locale's language
  kRecord,    // English, as the trace keeps it
};

// "cannot open /dev/ttyUSB0: Permission denied; join the group 'dialout' that
// owns it"; empty for a port that works.
std::string port_problem_text(const PortProblem& problem, Wording wording);

// The problem's kind as a code that records carry for machines to read, the
// same in every language ("in_use", "vanished", "hung_up", "refused", ...);
// null for a port that works.
const char* port_problem_code(const PortProblem& problem);

}  // namespace vqr
