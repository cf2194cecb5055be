#include "core/decimal_text.h"

#include <charconv>

namespace vqr {

std::string three_decimals(double value) {
  char text[32];
  const auto [end, error] =
      std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, 3);
  return error == std::errc() ? std::string(text, end) : std::string("0.000");
}

}  // namespace vqr
