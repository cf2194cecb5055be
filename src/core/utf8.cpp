/*
 * Encodes, measures, cuts and cleans UTF-8 text. Two rules carry it: the counting and cutting
 * functions only look for bytes that start a character and do not validate, while the checking and
 * replacing ones all rest on the strict decoder. Text that may be malformed is therefore cleaned
 * before it is measured, or a stray continuation byte would count as no cell.
 */
#include "core/utf8.h"

namespace vqr {

// The value is encoded as given, with no test for surrogates or the upper limit. U+0416 becomes D0
// 96: 0x10 goes into the lead byte, 0x16 into the second.
void append_utf8(std::string& out, char32_t ch) {
  if (ch < 0x80) {
    out += static_cast<char>(ch);
  } else if (ch < 0x800) {
    out += static_cast<char>(0xC0 | (ch >> 6));
    out += static_cast<char>(0x80 | (ch & 0x3F));
  } else if (ch < 0x10000) {
    out += static_cast<char>(0xE0 | (ch >> 12));
    out += static_cast<char>(0x80 | ((ch >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (ch & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (ch >> 18));
    out += static_cast<char>(0x80 | ((ch >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((ch >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (ch & 0x3F));
  }
}

namespace {

// Whether a byte begins a character, and so a screen cell: every byte but a
// continuation byte does.
bool starts_character(unsigned char byte) {
  return (byte & 0xC0) != 0x80;
}

}  // namespace

int characters(std::string_view text) {
  int n = 0;
  for (unsigned char byte : text) n += starts_character(byte);
  return n;
}

std::string_view first_characters(std::string_view text, int count) {
  int n = 0;
  for (std::size_t at = 0; at < text.size(); ++at) {
    if (!starts_character(static_cast<unsigned char>(text[at]))) continue;
    // The cut falls where the character after the last kept one starts, so continuation bytes stay
    // with their lead.
    if (n == count) return text.substr(0, at);
    ++n;
  }
  return text;
}

std::string_view last_characters(std::string_view text, int count) {
  std::size_t at = text.size();
  for (int n = 0; at > 0 && n < count;) {
    --at;
    // Going backwards, a character counts only at its lead byte, so the cut cannot split one.
    n += starts_character(static_cast<unsigned char>(text[at]));
  }
  return text.substr(at);
}

Utf8Head utf8_head(std::string_view text) {
  if (text.empty()) return {};
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(0);
  if (lead < 0x80) return {Utf8Read::kCharacter, 1, lead};
  std::size_t length = 0;
  char32_t ch = 0;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    ch = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    ch = lead & 0x0F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    ch = lead & 0x07;
  } else {
    // A continuation byte, or a lead that only overlong or too-large forms use.
    return {Utf8Read::kInvalid};
  }
  // The bytes present are checked before the length is, so E0 80 is invalid at once while E2 82 is
  // incomplete. For E2 82 AC, ch goes 0x2, 0x82, 0x20AC.
  for (std::size_t i = 1; i < length && i < text.size(); ++i) {
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (i == 1) {
      // The second byte rules out overlong forms, UTF-16 surrogates and code
      // points past U+10FFFF.
      if (lead == 0xE0) low = 0xA0;
      // ED A0 80 would decode to U+D800, the first surrogate.
      if (lead == 0xED) high = 0x9F;
      if (lead == 0xF0) low = 0x90;
      if (lead == 0xF4) high = 0x8F;
    }
    if (byte(i) < low || byte(i) > high) return {Utf8Read::kInvalid};
    ch = (ch << 6) | (byte(i) & 0x3F);
  }
  if (text.size() < length) return {Utf8Read::kIncomplete};
  return {Utf8Read::kCharacter, length, ch};
}

std::size_t utf8_length(std::string_view text) {
  const Utf8Head head = utf8_head(text);
  return head.read == Utf8Read::kCharacter ? head.length : 0;
}

bool valid_utf8(std::string_view text) {
  while (!text.empty()) {
    const std::size_t length = utf8_length(text);
    if (length == 0) return false;
    text.remove_prefix(length);
  }
  return true;
}

std::string replace_invalid_utf8(std::string_view text) {
  std::string out;
  while (!text.empty()) {
    const std::size_t length = utf8_length(text);
    if (length == 0) {
      append_utf8(out, U'\uFFFD');
      // Only one byte is dropped, so reading resumes at the very next one: E2 82 41 gives two
      // U+FFFD and then "A".
      text.remove_prefix(1);
    } else {
      out.append(text.substr(0, length));
      text.remove_prefix(length);
    }
  }
  return out;
}

std::string printable_utf8(std::string_view text) {
  std::string out;
  for (const char ch : replace_invalid_utf8(text)) {
    // Bytewise testing works because bytes of longer characters are 0x80 or above; without the
    // cast, a signed char would make them negative and they would be replaced too.
    if (static_cast<unsigned char>(ch) < 0x20 || ch == 0x7F) {
      append_utf8(out, U'\uFFFD');
    } else {
      out += ch;
    }
  }
  return out;
}

}  // namespace vqr
