#include "console/fields.h"

#include <cstdio>

#include "console/command_input.h"

namespace vqr {

namespace {

// `text` cut to the field's width and its trailing blanks: what the field's
// cells read.
std::string field_cells(std::string_view text) {
  std::size_t end = 0;
  for (int n = 0; end < text.size(); ++end) {
    if ((static_cast<unsigned char>(text[end]) & 0xC0) != 0x80 && n++ == kFieldWidth) break;
  }
  std::string cells(text.substr(0, end));
  while (!cells.empty() && cells.back() == ' ') cells.pop_back();
  return cells;
}

// The place of a field's text in Fields::texts_.
std::size_t field_slot(int row) {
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
  for (int n = characters(text); n < kFieldWidth; ++n) out += ' ';
  return out;
}

const char* status_fault_text(unsigned char bs) {
  switch (bs & 0xC0) {
    case 0xC0:
      return kBothFaultsText;
    case 0x80:
      return kPacketFaultText;
    case 0x40:
      return kRamFaultText;
    default:
      return nullptr;
  }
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
  for (int i = 0; i < 8; ++i) marks += ((maska << i) & bi) != 0 ? '1' : '0';
  return marks;
}

std::string cable_text(int ncom) {
  char text[96];
  std::snprintf(text, sizeof text, "Не подключен кабель к порту COM%1d", ncom + 1);
  return text;
}

namespace {

// `text` and the file name of `image` after it, kept to the field's width.
std::string naming_image(std::string_view text, std::string_view image) {
  std::string_view name = image;
  while (name.size() > 1 && name.back() == '/') name.remove_suffix(1);
  if (const std::size_t slash = name.find_last_of('/');
      slash != std::string_view::npos && slash + 1 < name.size()) {
    name.remove_prefix(slash + 1);
  }
  const std::string shown = replace_invalid_utf8(name);
  const int room = kFieldWidth - characters(text);
  if (characters(shown) <= room) return std::string(text) + shown;
  // The end of the name, where names differ most: "…" and the last room - 1 characters.
  std::size_t from = shown.size();
  for (int kept = 0; kept < room - 1 && from > 0;) {
    --from;
    if ((static_cast<unsigned char>(shown[from]) & 0xC0) != 0x80) ++kept;
  }
  return std::string(text) + "…" + shown.substr(from);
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
  if (characters(text) <= kFieldWidth) return text;
  return sent_text(sent);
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
  screen_.cprintf("%.*s", static_cast<int>(mark.size()), mark.data());
  if (!mark.empty()) marks_[n] = mark[0];
}

void Fields::mark_no_bits() {
  for (int n = 0; n < 8; ++n) mark_bit(n, "X");
}

void Fields::field_report(std::string_view command_text, std::string_view help_text) {
  screen_.fputc(7);
  write_field(kCommandRow, command_text);
  write_field(kHelpRow, help_text);
  write_field(kStatusRow, "");
  write_field(kInformationRow, "");
  mark_no_bits();
}

std::string Fields::summary() const {
  return "Команда: " + shown(kCommandRow) + " | Помощь: " + shown(kHelpRow) +
         " | Статус: " + shown(kStatusRow) + " | Информ.: " + shown(kInformationRow) +
         " | биты 0..7: " + marks_;
}

void Fields::sending(unsigned char echo, unsigned char command) {
  // The echo goes to standard output at the field's first cell and keeps the
  // colours there; the field's other cells keep what they showed.
  screen_.gotoxy(kFieldColumn, kCommandRow);
  screen_.fputc(echo);
  std::string& shown_command = kept(kCommandRow);
  std::size_t rest = shown_command.empty() ? 0 : 1;
  while (rest < shown_command.size() && (shown_command[rest] & 0xC0) == 0x80) ++rest;
  std::string echoed(1, static_cast<char>(echo));
  echoed.append(shown_command, rest);
  shown_command = field_cells(echoed);

  write_field(kStatusRow, "");
  write_field(kInformationRow, "");
  char announce[64];
  std::snprintf(announce, sizeof announce, "Передана команда:%c", command);
  write_field(kHelpRow, announce);
}

void Fields::packet_sent(bool sent) {
  if (!sent) write_field(kHelpRow, cable_text(state_.ncom));
}

void Fields::status_reply(ReplyWait end, const Reply& reply) {
  if (end == ReplyWait::kNone) {
    write_field(kStatusRow, kNoAnswerText);
    write_field(kHelpRow, kRepeatText);
  } else if (end == ReplyWait::kReply) {
    write_field(kStatusRow, reply_text(reply) + " ");
    if (const char* fault = status_fault_text(reply[1])) write_field(kHelpRow, fault);
  }
}

void Fields::information_reply(ReplyWait end, const Reply& reply) {
  if (end == ReplyWait::kNone) {
    write_field(kInformationRow, kNoInformationText);
    write_field(kHelpRow, kRepeatText);
    mark_no_bits();
  } else if (end == ReplyWait::kReply) {
    write_field(kInformationRow, reply_text(reply) + " ");
    // Bit i of BI on its row: 1 in light green, 0 in light red; light cyan after.
    const std::string marks = bit_marks(reply[1], state_.maska);
    for (int i = 0; i < 8; ++i) {
      screen_.textcolor(marks[i] == '1' ? kLightGreen : kLightRed);
      mark_bit(i, std::string(1, marks[i]));
      screen_.textcolor(kLightCyan);
    }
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
  show_clock(services_, state_, screen_);
}

void Fields::report(std::string_view command_text, std::string_view help_text) {
  field_report(command_text, help_text);
}

}  // namespace vqr
