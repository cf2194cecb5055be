/*
 * Writes the main screen's fields through the cursor and reads them back from the cells. Writing
 * pads a text to the full field, which wipes what stood there before; reading cuts that padding
 * off again, so the summary shows the texts alone.
 */
#include "fields.h"

#include <cstdio>

namespace vqr {

int characters(std::string_view text) {
  int n = 0;
  for (unsigned char byte : text) n += (byte & 0xC0) != 0x80;
  return n;
}

std::string padded(std::string_view text) {
  std::string out(text);
  // Counts characters because a printf width counts bytes: "Брак посылки!" has 13 characters and
  // gets 19 spaces.
  for (int n = characters(text); n < kFieldWidth; ++n) out += ' ';
  return out;
}

void write_field(Vqr& vqr, int row, std::string_view text) {
  TextScreen& screen = vqr.platform.screen;
  screen.gotoxy(kFieldColumn, row);
  // The text goes through "%s" so that a percent sign in it is not taken as a format.
  screen.cprintf("%s", padded(text).c_str());
}

void mark_bit(Vqr& vqr, int n, std::string_view mark) {
  TextScreen& screen = vqr.platform.screen;
  screen.gotoxy(kBitColumn, bit_row(n));
  // A string_view need not end in NUL, so its size is passed as the precision, which counts bytes.
  screen.cprintf("%.*s", static_cast<int>(mark.size()), mark.data());
}

void mark_no_bits(Vqr& vqr) {
  for (int n = 0; n < 8; ++n) mark_bit(vqr, n, "X");
}

void field_report(Vqr& vqr, std::string_view command_text, std::string_view help_text) {
  // The bell leaves the cursor and the cells alone, so it can come before the fields are placed.
  vqr.platform.screen.fputc(7);
  write_field(vqr, kCommandRow, command_text);
  write_field(vqr, kHelpRow, help_text);
  write_field(vqr, kStatusRow, "");
  write_field(vqr, kInformationRow, "");
  mark_no_bits(vqr);
}

std::string field_text(const TextScreen& screen, int row) {
  // Spaces that ended the text itself are cut too, and a blank field gives an empty string.
  std::string field = screen.text(kFieldColumn, row, kFieldWidth);
  while (!field.empty() && field.back() == ' ') field.pop_back();
  return field;
}

std::string fields_summary(const TextScreen& screen) {
  std::string bits;
  // Bit 0 comes first; after a report without a byte this reads "XXXXXXXX".
  for (int n = 0; n < 8; ++n) bits += screen.text(kBitColumn, bit_row(n), 1);
  return "Команда: " + field_text(screen, kCommandRow) +
         " | Помощь: " + field_text(screen, kHelpRow) +
         " | Статус: " + field_text(screen, kStatusRow) +
         " | Информ.: " + field_text(screen, kInformationRow) + " | биты 0..7: " + bits;
}

std::string cable_text(const Vqr& vqr) {
  char text[96];
  std::snprintf(text, sizeof text, "Не подключен кабель к порту COM%1d", vqr.ncom + 1);
  return text;
}

}  // namespace vqr
