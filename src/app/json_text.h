// JSON as the --json lines write it: one object per line, built member by
// member in the order they are added, every string through one writer.
//
// Facts this rests on: a JSON text is UTF-8 and its strings cannot hold the
// control characters U+0000..U+001F unescaped; names the program writes are
// bytes (a file name in another encoding), so a byte that is no part of a
// UTF-8 character becomes U+FFFD, and where the bytes matter the record gives
// them beside it in hexadecimal.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace vqr {

// `text` as a JSON string, quotes included.
std::string json_string(std::string_view text);

class JsonObject {
 public:
  JsonObject& text(std::string_view name, std::string_view value);
  // A number with three decimals, a decimal point in every locale.
  JsonObject& decimal(std::string_view name, double value);
  JsonObject& integer(std::string_view name, std::int64_t value);
  // A value already written as JSON (an array, an object).
  JsonObject& json(std::string_view name, std::string_view value);
  // The object, braces included.
  std::string str() const { return "{" + members_ + "}"; }

 private:
  std::string members_;
};

}  // namespace vqr
