/*
 * Pins the operator's Russian messages and the small formatters for replies, bits and transfer
 * progress, by comparing whole strings. Where a message must fit a field, its width is counted in
 * characters rather than bytes.
 */
#include "core/texts.h"

#include <gtest/gtest.h>

#include "core/utf8.h"

namespace vqr {
namespace {

// The image reports name the file as it was given, in the Help field's width.
TEST(TextsTest, ImageReportsNameTheFileWithinTheField) {
  struct Case {
    const char* image;
    const char* no_image;
  };
  // Only the last part of the path is shown, and a trailing slash is dropped unless it is the
  // whole path. The fixed words take 19 characters, so 13 are left of 32: a longer name loses its
  // beginning to an ellipsis, which takes one of them, and the last 12 characters stay.
  const Case cases[] = {
      {"boot.bin", "Нет файла с именем boot.bin"},
      {"/srv/images/boot.bin", "Нет файла с именем boot.bin"},
      {"images/", "Нет файла с именем images"},
      {"/", "Нет файла с именем /"},
      {"../образ.bin", "Нет файла с именем образ.bin"},
      {"/tmp/\xEE\xE2.bin", "Нет файла с именем \uFFFD\uFFFD.bin"},
      {"a\nb\a\x1b[2J\x7f.bin", "Нет файла с именем a\uFFFDb\uFFFD\uFFFD[2J\uFFFD.bin"},
      {"vqr-2026-12-25.bin", "Нет файла с именем …26-12-25.bin"},
      {"образ-контроллера.bin", "Нет файла с именем …троллера.bin"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.image);
    EXPECT_EQ(no_image_text(c.image), c.no_image);
    EXPECT_LE(characters(no_image_text(c.image)), kFieldWidth);
  }
  EXPECT_EQ(read_error_text("boot.bin"), "Ошибка чтения boot.bin");
  EXPECT_EQ(read_error_text("/x/vqr.bin"), "Ошибка чтения vqr.bin");
}

TEST(TextsTest, RepliesBitsAndTheCableReport) {
  EXPECT_EQ(reply_text({0xFF, 0x0A}), "FF 0A");
  EXPECT_EQ(reply_text({0x00, 0x10}), "00 10");
  // The lowest bit comes first: 0x05 has bits 0 and 2 set, so marks 1 and 3 are 1.
  EXPECT_EQ(bit_marks(0x05, 1), "10100000");
  EXPECT_EQ(bit_marks(0x80, 1), "00000001");
  // Starting from mask 2 the first mark is bit 1, so bit 2 moves to the second mark and bit 0 is
  // not shown.
  EXPECT_EQ(bit_marks(0x05, 2), "01000000") << "maska shifts the bit tested";
  EXPECT_EQ(cable_text(1), "Не подключен кабель к порту COM2");
}

TEST(ProgressText, FitsTheFieldOrFallsBackToTheCount) {
  EXPECT_EQ(progress_text(12288, 57344), "Передано 12288 из 57344 байт");
  EXPECT_EQ(progress_text(1040384, 1048576), "Передано 1040384 из 1048576 байт");  // 32 cells
  // With the total this would take 34 characters, two more than the line above, so the total is
  // dropped.
  EXPECT_EQ(progress_text(10403840, 10485760), "Передано 10403840 байт");
}

}  // namespace
}  // namespace vqr
