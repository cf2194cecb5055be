/*
 * Builds JSON by appending text: the typed members turn their value into JSON and pass it to
 * json(), which alone writes the comma, the quoted name and the colon. Duplicate names are not
 * looked for.
 */
#include "app/json_text.h"

#include <cstdio>

#include "core/decimal_text.h"
#include "core/utf8.h"

namespace vqr {

std::string json_string(std::string_view text) {
  std::string out = "\"";
  for (char ch : replace_invalid_utf8(text)) {
    if (ch == '"' || ch == '\\') {
      out += '\\';
      out += ch;
    } else if (static_cast<unsigned char>(ch) < 0x20) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", ch);
      out += escaped;
    } else {
      out += ch;
    }
  }
  return out + "\"";
}

JsonObject& JsonObject::json(std::string_view name, std::string_view value) {
  if (!members_.empty()) members_ += ',';
  members_ += json_string(name);
  members_ += ':';
  // The value goes in unquoted, so plain strings must come through text().
  members_ += value;
  return *this;
}

JsonObject& JsonObject::text(std::string_view name, std::string_view value) {
  return json(name, json_string(value));
}

JsonObject& JsonObject::decimal(std::string_view name, double value) {
  return json(name, three_decimals(value));
}

JsonObject& JsonObject::integer(std::string_view name, std::int64_t value) {
  return json(name, std::to_string(value));
}

}  // namespace vqr
