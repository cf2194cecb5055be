// UTF-8 text as the screens store it: one character is one screen cell.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace vqr {

// Appends the character `ch` to `out` as UTF-8.
void append_utf8(std::string& out, char32_t ch);
// The screen cells a UTF-8 text takes: one per character (every byte that
// does not continue a sequence).
int characters(std::string_view text);
// How the head of a text reads as UTF-8: a whole character in its shortest
// form, of U+0000..U+10FFFF and no surrogate; the start of one that the text
// ends within; or a byte that starts none with the bytes after it.
enum class Utf8Read { kCharacter, kIncomplete, kInvalid };
struct Utf8Head {
  Utf8Read read = Utf8Read::kIncomplete;
  std::size_t length = 0;  // kCharacter: its bytes, 1 to 4
  char32_t ch = 0;         // kCharacter: the character
};
// The head of `text`; kIncomplete for an empty one. Every reader of UTF-8 in
// the program reads it by this rule.
Utf8Head utf8_head(std::string_view text);
// The first and the last `count` characters of a UTF-8 text, by the same
// count: a field or a line kept to its cells.
std::string_view first_characters(std::string_view text, int count);
std::string_view last_characters(std::string_view text, int count);
// The length of the UTF-8 character that `text` begins with, 1 to 4; 0 when
// it begins with no whole, shortest-form character of U+0000..U+10FFFF (a
// stray continuation byte, a cut sequence, an overlong form, a surrogate).
std::size_t utf8_length(std::string_view text);
// Whether the whole of `text` is UTF-8.
bool valid_utf8(std::string_view text);
// `text` with each byte that is not part of a UTF-8 character (a file name in
// another encoding) replaced by U+FFFD, so that it can be shown and written
// as UTF-8.
std::string replace_invalid_utf8(std::string_view text);
// The same, with each control character (U+0000..U+001F, U+007F) replaced by
// U+FFFD as well: a text from outside (a file name) that must keep to its
// line or field, where a line feed would move on and a bell would ring.
std::string printable_utf8(std::string_view text);

}  // namespace vqr
