// UTF-8 text as the screens store it: one character is one screen cell.
#pragma once

#include <string>
#include <string_view>

namespace vqr {

// Appends the character `ch` to `out` as UTF-8.
void append_utf8(std::string& out, char32_t ch);
// The screen cells a UTF-8 text takes: one per character (every byte that
// does not continue a sequence).
int characters(std::string_view text);

}  // namespace vqr
