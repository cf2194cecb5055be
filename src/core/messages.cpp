/*
 * Formats printf-style arguments into a string of the needed length, measuring first and writing
 * second; a format error gives an empty string.
 */
#include "core/messages.h"

#include <cstdarg>
#include <cstdio>
#include <string>

namespace vqr {

std::string formatted(const char* format, ...) {
  std::va_list args;
  va_start(args, format);
  std::va_list again;
  // The first vsnprintf uses up `args`, so the second needs its own copy.
  va_copy(again, args);
  const int size = std::vsnprintf(nullptr, 0, format, args);
  va_end(args);
  std::string text(size > 0 ? static_cast<std::size_t>(size) : 0, '\0');
  if (size > 0) std::vsnprintf(text.data(), text.size() + 1, format, again);
  va_end(again);
  return text;
}

}  // namespace vqr
