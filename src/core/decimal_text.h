// Numbers that records carry for machines to read (the --json lines, the
// JUnit report): three decimals and a decimal point in every locale, since
// printf would write a decimal comma under ru_RU, which no JSON or XML
// reader takes for a number.
#pragma once

#include <string>

namespace vqr {

// "300.000", "2.291": `value` with three decimals.
std::string three_decimals(double value);

}  // namespace vqr
