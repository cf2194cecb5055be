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

// Each a table of texts that begin with one character (its length) or with
// none (0), as a strict reader of UTF-8 takes them.
TEST(Utf8Test, OnlyWholeShortestCharactersAreUtf8) {
  struct Case {
    std::string text;
    std::size_t length;
  };
  const Case cases[] = {
      {"A", 1},
      {std::string(1, '\0'), 1},
      {"ж", 2},
      {"\xDF\xBF", 2},
      {"─", 3},
      {"\xEF\xBF\xBD", 3},      // U+FFFD
      {"\xF4\x8F\xBF\xBF", 4},  // U+10FFFF, the last
      {"\U0001F600", 4},
      {"", 0},
      {"\x80", 0},  // a continuation byte alone
      {"\xBF\x41", 0},
      {"\xC0\x80", 0},          // an overlong NUL
      {"\xC1\xBF", 0},          // an overlong 7F
      {"\xE0\x9F\xBF", 0},      // an overlong 7FF
      {"\xF0\x8F\xBF\xBF", 0},  // an overlong FFFF
      {"\xED\xA0\x80", 0},      // a surrogate, U+D800
      {"\xF4\x90\x80\x80", 0},  // beyond U+10FFFF
      {"\xF5\x80\x80\x80", 0},
      {"\xFF", 0},
      {"\xD0", 0},      // cut after its lead byte
      {"\xE2\x94", 0},  // cut after two of three
      {"\xD0\x41", 0},  // a lead byte without its continuation
      {"\xE2\x94\xC0", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.text));
    EXPECT_EQ(utf8_length(c.text), c.length);
    EXPECT_EQ(valid_utf8(c.text), c.length == c.text.size());
  }
  EXPECT_TRUE(valid_utf8(""));
  EXPECT_TRUE(valid_utf8("/tmp/образ 2.bin"));
  EXPECT_FALSE(valid_utf8("/tmp/\xEE\xE2\xF0.bin"));  // a name in code page 1251
  EXPECT_FALSE(valid_utf8("boot.bin\xD0"));
}

TEST(Utf8Test, PrintableTextHasNoControlCharacters) {
  EXPECT_EQ(printable_utf8("образ 2.bin"), "образ 2.bin");
  EXPECT_EQ(printable_utf8("a\nb\tc\x7F\x1B[2J"), "a\uFFFDb\uFFFDc\uFFFD\uFFFD[2J");
  EXPECT_EQ(printable_utf8("\xEE\xE2.bin"), "\uFFFD\uFFFD.bin");
  EXPECT_EQ(replace_invalid_utf8("a\nb\xEE"), "a\nb\uFFFD") << "keeps what is UTF-8";
}

}  // namespace
}  // namespace vqr
