#include "core/utf8.h"

#include <gtest/gtest.h>

#include <string>

namespace vqr {
namespace {

TEST(Utf8Test, EachLengthOfSequenceAndTheCellsItTakes) {
  struct Case {
    char32_t ch;
    const char* utf8;
  };
  for (const Case& c :
       {Case{U'A', "A"}, Case{U'\u007F', "\x7F"}, Case{U'ж', "ж"}, Case{U'\u07FF', "\xDF\xBF"},
        Case{U'─', "─"}, Case{U'\uFFFD', "\uFFFD"}, Case{U'\U0001F600', "\U0001F600"}}) {
    std::string out = "x";
    append_utf8(out, c.ch);
    EXPECT_EQ(out, std::string("x") + c.utf8) << static_cast<unsigned>(c.ch);
    EXPECT_EQ(characters(out), 2) << static_cast<unsigned>(c.ch);
  }
  EXPECT_EQ(characters(""), 0);
  EXPECT_EQ(characters("Передано 5 байт"), 15);
}

// Each a table of texts that begin with one character (its length), with
// the start of one that the text cuts (kIncomplete) or with none (kInvalid),
// as a strict reader of UTF-8 takes them.
TEST(Utf8Test, OnlyWholeShortestCharactersAreUtf8) {
  constexpr Utf8Read kWhole = Utf8Read::kCharacter;
  constexpr Utf8Read kCut = Utf8Read::kIncomplete;
  constexpr Utf8Read kNone = Utf8Read::kInvalid;
  struct Case {
    std::string text;
    std::size_t length;
    Utf8Read read;
    char32_t ch = 0;
  };
  const Case cases[] = {
      {"A", 1, kWhole, U'A'},
      {std::string(1, '\0'), 1, kWhole, 0},
      {"ж", 2, kWhole, U'ж'},
      {"\xDF\xBF", 2, kWhole, U'\u07FF'},
      {"─", 3, kWhole, U'─'},
      {"\xEF\xBF\xBD", 3, kWhole, U'\uFFFD'},
      {"\xF4\x8F\xBF\xBF", 4, kWhole, U'\U0010FFFF'},  // the last
      {"\U0001F600", 4, kWhole, U'\U0001F600'},
      {"", 0, kCut},
      {"\x80", 0, kNone},  // a continuation byte alone
      {"\xBF\x41", 0, kNone},
      {"\xC0\x80", 0, kNone},          // an overlong NUL
      {"\xC1\xBF", 0, kNone},          // an overlong 7F
      {"\xE0\x9F\xBF", 0, kNone},      // an overlong 7FF
      {"\xF0\x8F\xBF\xBF", 0, kNone},  // an overlong FFFF
      {"\xED\xA0\x80", 0, kNone},      // a surrogate, U+D800
      {"\xF4\x90\x80\x80", 0, kNone},  // beyond U+10FFFF
      {"\xF5\x80\x80\x80", 0, kNone},
      {"\xFF", 0, kNone},
      {"\xD0", 0, kCut},      // cut after its lead byte
      {"\xE2\x94", 0, kCut},  // cut after two of three
      {"\xE0\x9F", 0, kNone},  // cut, but already overlong
      {"\xED\xA0", 0, kNone},  // cut, but already a surrogate
      {"\xD0\x41", 0, kNone},  // a lead byte without its continuation
      {"\xE2\x94\xC0", 0, kNone},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.text));
    EXPECT_EQ(utf8_length(c.text), c.length);
    EXPECT_EQ(valid_utf8(c.text), c.length == c.text.size());
    const Utf8Head head = utf8_head(c.text);
    EXPECT_EQ(head.read, c.read);
    if (c.read == kWhole) {
      EXPECT_EQ(head.length, c.length);
      EXPECT_EQ(head.ch, c.ch);
    }
  }
  EXPECT_TRUE(valid_utf8(""));
  EXPECT_TRUE(valid_utf8("/tmp/образ 2.bin"));
  EXPECT_FALSE(valid_utf8("/tmp/\xEE\xE2\xF0.bin"));  // a name in code page 1251
  EXPECT_FALSE(valid_utf8("boot.bin\xD0"));
}

TEST(Utf8Test, TheFirstAndLastCharactersAreWholeCharacters) {
  const std::string text = "Сх─\U0001F600z";  // 2, 2, 3, 4 and 1 bytes
  EXPECT_EQ(first_characters(text, 0), "");
  EXPECT_EQ(first_characters(text, 2), "Сх");
  EXPECT_EQ(first_characters(text, 4), "Сх─\U0001F600");
  EXPECT_EQ(first_characters(text, 9), text);
  EXPECT_EQ(last_characters(text, 0), "");
  EXPECT_EQ(last_characters(text, 2), "\U0001F600z");
  EXPECT_EQ(last_characters(text, 9), text);
  EXPECT_EQ(first_characters("", 3), "");
  EXPECT_EQ(last_characters("", 3), "");
}

TEST(Utf8Test, PrintableTextHasNoControlCharacters) {
  EXPECT_EQ(printable_utf8("образ 2.bin"), "образ 2.bin");
  EXPECT_EQ(printable_utf8("a\nb\tc\x7F\x1B[2J"), "a\uFFFDb\uFFFDc\uFFFD\uFFFD[2J");
  EXPECT_EQ(printable_utf8("\xEE\xE2.bin"), "\uFFFD\uFFFD.bin");
  EXPECT_EQ(replace_invalid_utf8("a\nb\xEE"), "a\nb\uFFFD") << "keeps what is UTF-8";
}

}  // namespace
}  // namespace vqr
