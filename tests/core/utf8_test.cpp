#include "core/utf8.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "core/clock.h"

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

TEST(TimespecTest, DurationsBecomeSecondsAndNanosecondsNeverNegative) {
  using namespace std::chrono_literals;
  const timespec a = timespec_of(1500ms);
  EXPECT_EQ(a.tv_sec, 1);
  EXPECT_EQ(a.tv_nsec, 500'000'000);
  const timespec b = timespec_of(999'999'999ns);
  EXPECT_EQ(b.tv_sec, 0);
  EXPECT_EQ(b.tv_nsec, 999'999'999);
  const timespec c = timespec_of(-3ms);
  EXPECT_EQ(c.tv_sec, 0);
  EXPECT_EQ(c.tv_nsec, 0);
}

}  // namespace
}  // namespace vqr
