/*
 * Draws the console's view of an exchange or a boot transfer and keeps a text copy of it. The step
 * handlers write through write_field and mark_bit, which update the screen and then texts_ or
 * marks_, so summary() can describe the fields without reading the screen. Writing a field or mark
 * past these two without updating the copy makes summary() wrong. Colours are shared state too:
 * write_field draws in whatever colours the last caller left.
 */
#include "console/fields.h"

#include <cstdio>

#include "console/command_input.h"
#include "core/utf8.h"

namespace vqr {

namespace {

// `text` cut to the field's width and its trailing blanks: what the field's
// cells read.
std::string field_cells(std::string_view text) {
  std::string cells(first_characters(text, kFieldWidth));
  while (!cells.empty() && cells.back() == ' ') cells.pop_back();
  return cells;
}

// The place of a field's text in Fields::texts_.
std::size_t field_slot(int row) {
  // Rows other than the three named fall into slot 3, the Information text, so callers must pass
  // one of the four field rows.
  switch (row) {
    case kCommandRow:
      return 0;
    case kHelpRow:
      return 1;
    case kStatusRow:
      return 2;
    default:
      return 3;
  }
}

}  // namespace

std::string padded(std::string_view text) {
  std::string out(text);
  // Counts characters, not bytes: a Cyrillic letter takes two bytes in UTF-8, so padding by
  // out.size() would leave old cells uncovered.
  for (int n = characters(text); n < kFieldWidth; ++n) out += ' ';
  return out;
}

Fields::Fields(TextScreen& screen, Services& services, State& state)
    : screen_(screen), services_(services), state_(state) {}

std::string& Fields::kept(int row) {
  return texts_[field_slot(row)];
}

const std::string& Fields::shown(int row) const {
  return texts_[field_slot(row)];
}

void Fields::field_reset() {
  screen_.textcolor(kBlue);
  screen_.textbackground(15);  // the console keeps 7, light grey
  for (int row : {kCommandRow, kHelpRow, kStatusRow, kInformationRow}) {
    screen_.gotoxy(kFieldColumn, row);
    screen_.cprintf("%s", std::string(kFieldWidth, ' ').c_str());
    kept(row).clear();
  }
  for (int n = 0; n < 8; ++n) {
    // Starting one column early puts the X itself on kBitColumn, the cell mark_bit later
    // overwrites.
    screen_.gotoxy(kBitColumn - 1, bit_row(n));
    screen_.cprintf(" X ");
  }
  marks_ = std::string(8, 'X');
}

void Fields::write_field(int row, std::string_view text) {
  screen_.gotoxy(kFieldColumn, row);
  screen_.cprintf("%s", padded(text).c_str());
  kept(row) = field_cells(text);
}

void Fields::mark_bit(int n, std::string_view mark) {
  screen_.gotoxy(kBitColumn, bit_row(n));
  // The precision is needed because a string_view need not end in a null.
  screen_.cprintf("%.*s", static_cast<int>(mark.size()), mark.data());
  // An empty mark changes neither the cell nor the copy. n indexes marks_ directly, so it must be
  // 0..7.
  if (!mark.empty()) marks_[n] = mark[0];
}

void Fields::mark_no_bits() {
  for (int n = 0; n < 8; ++n) mark_bit(n, "X");
}

std::string Fields::summary() const {
  return "Команда: " + shown(kCommandRow) + " | Помощь: " + shown(kHelpRow) +
         " | Статус: " + shown(kStatusRow) + " | Информ.: " + shown(kInformationRow) +
         " | биты 0..7: " + marks_;
}

void Fields::update_help(const Report& so_far) {
  // Compares what the cells would read, so a text differing only in trailing blanks is not
  // redrawn.
  if (field_cells(so_far.help) != kept(kHelpRow)) write_field(kHelpRow, so_far.help);
}

void Fields::sending(unsigned char echo, const Report& so_far) {
  // The echo goes to standard output at the field's first cell and keeps the
  // colours there; the field's other cells keep what they showed.
  screen_.gotoxy(kFieldColumn, kCommandRow);
  screen_.fputc(echo);
  std::string& shown_command = kept(kCommandRow);
  std::string echoed(1, static_cast<char>(echo));
  // Replaces the first character and keeps the rest: with "12" shown, echo 'a' gives "a2". The
  // offset is that character's byte length, so a two-byte letter is dropped whole.
  echoed.append(shown_command, first_characters(shown_command, 1).size());
  shown_command = field_cells(echoed);

  write_field(kStatusRow, so_far.status);
  write_field(kInformationRow, so_far.information);
  write_field(kHelpRow, so_far.help);
}

void Fields::packet_sent(bool /*sent*/, const Report& so_far) {
  update_help(so_far);
}

void Fields::status_reply(ReplyWait end, const Report& so_far) {
  // Esc leaves the field, Help included, as it was.
  if (end == ReplyWait::kEsc) return;
  write_field(kStatusRow, so_far.status);
  update_help(so_far);
}

void Fields::information_reply(ReplyWait end, const Report& so_far) {
  if (end == ReplyWait::kEsc) return;
  write_field(kInformationRow, so_far.information);
  update_help(so_far);
  // With the reply, bit i of BI on its row: 1 in light green, 0 in light
  // red; light cyan after. Without one, "X" in the colours there.
  const bool reply = end == ReplyWait::kReply;
  for (std::size_t i = 0; i < so_far.marks.size() && i < 8; ++i) {
    if (reply) screen_.textcolor(so_far.marks[i] == '1' ? kLightGreen : kLightRed);
    mark_bit(static_cast<int>(i), so_far.marks.substr(i, 1));
    // Light cyan stays in force after the loop, so later field writes use it until another colour
    // is set.
    if (reply) screen_.textcolor(kLightCyan);
  }
}

void Fields::boot_started(const std::string& /*image*/) {
  write_field(kCommandRow, "0");
  write_field(kStatusRow, "");
  write_field(kInformationRow, "");
}

void Fields::boot_progress(const BootProgress& progress) {
  write_field(kHelpRow, progress_text(progress.sent, progress.total));
}

void Fields::clock_second() {
  time now;
  services_.clock.gettime(now);
  // This moves the cursor to the clock, which is harmless to the fields because each write
  // positions itself first.
  show_clock(now, state_, screen_);
}

void Fields::report(const Report& report) {
  if (report.bell) screen_.fputc(7);
  write_field(kCommandRow, report.command);
  write_field(kHelpRow, report.help);
  write_field(kStatusRow, report.status);
  write_field(kInformationRow, report.information);
  // Marks shorter than eight leave the remaining rows as they were.
  for (std::size_t n = 0; n < report.marks.size() && n < 8; ++n) {
    mark_bit(static_cast<int>(n), report.marks.substr(n, 1));
  }
}

}  // namespace vqr
