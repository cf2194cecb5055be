/*
 * Turns status bytes, replies, counts, port numbers and file names into short display strings,
 * keeping nothing between calls. Both image reports go through one helper that cuts the file name
 * to the cells left beside the fixed words, and the progress text falls back to the bare count
 * when it grows too wide. Widths are measured in characters, not bytes, since a Cyrillic letter
 * takes two bytes in UTF-8.
 */
#include "core/texts.h"

#include <cstdio>

#include "core/messages.h"
#include "core/utf8.h"

namespace vqr {

const StatusFaultTexts* status_fault_texts(unsigned char bs) {
  // Indexed by StatusFault.
  static constexpr StatusFaultTexts kTexts[] = {
      {nullptr, nullptr},
      {kRamFaultText, N_("controller RAM fault")},
      {kPacketFaultText, N_("packet fault")},
      {kBothFaultsText, N_("packet fault and controller RAM fault")},
  };
  // The table is static, so the returned pointer stays valid after the call; its rows must keep
  // the order of the enumerators.
  const StatusFault fault = status_fault_of(bs);
  return fault == StatusFault::kNone ? nullptr : &kTexts[static_cast<int>(fault)];
}

std::string hex_byte(unsigned char byte) {
  char text[4];
  std::snprintf(text, sizeof text, "%02X", byte);
  return text;
}

std::string reply_text(const Reply& reply) {
  return hex_byte(reply[0]) + " " + hex_byte(reply[1]);
}

std::string bit_marks(unsigned char bi, int maska) {
  std::string marks;
  // With maska 1, bi 0x05 gives "10100000".
  for (int i = 0; i < 8; ++i) marks += ((maska << i) & bi) != 0 ? '1' : '0';
  return marks;
}

std::string announce_text(unsigned char command) {
  char text[64];
  std::snprintf(text, sizeof text, "Передана команда:%c", command);
  return text;
}

std::string cable_text(int ncom) {
  char text[96];
  std::snprintf(text, sizeof text, "Не подключен кабель к порту COM%1d", ncom + 1);
  return text;
}

namespace {

// `text` and the file name of `image` after it, kept to the field's width.
std::string naming_image(std::string_view text, std::string_view image) {
  // Trailing slashes go first, so "a/b/" names "b"; a lone "/" stays as it is.
  std::string_view name = image;
  while (name.size() > 1 && name.back() == '/') name.remove_suffix(1);
  if (const std::size_t slash = name.find_last_of('/');
      slash != std::string_view::npos && slash + 1 < name.size()) {
    name.remove_prefix(slash + 1);
  }
  const std::string shown = printable_utf8(name);
  // After the 19 characters of "Нет файла с именем " 13 cells remain, so a 20-character name
  // becomes "…" and its last 12.
  const int room = kFieldWidth - characters(text);
  if (characters(shown) <= room) return std::string(text) + shown;
  // The end of the name, where names differ most: "…" and the last room - 1 characters.
  return std::string(text) + "…" + std::string(last_characters(shown, room - 1));
}

}  // namespace

std::string no_image_text(std::string_view image) {
  return naming_image("Нет файла с именем ", image);
}

std::string read_error_text(std::string_view image) {
  return naming_image("Ошибка чтения ", image);
}

std::string sent_text(std::uint64_t count) {
  char text[64];
  std::snprintf(text, sizeof text, "Передано %llu байт", static_cast<unsigned long long>(count));
  return text;
}

std::string progress_text(std::uint64_t sent, std::uint64_t total) {
  char text[96];
  std::snprintf(text, sizeof text, "Передано %llu из %llu байт",
                static_cast<unsigned long long>(sent), static_cast<unsigned long long>(total));
  // The fixed part takes 18 cells, so the two numbers may have 14 digits together.
  if (characters(text) <= kFieldWidth) return text;
  return sent_text(sent);
}

}  // namespace vqr
