// The fields of the main screen (Command, Help, Status, Information) and its
// bit column, with the texts they show. They are the console's view of a
// command's exchange and of a boot transfer: each step told is drawn where and
// in the order the operator knows. They also keep, as text, what each field
// shows, so that the trace records a report without reading the screen back.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "console/screens.h"
#include "core/exchange_view.h"
#include "core/services.h"
#include "core/state.h"
#include "core/text_screen.h"
#include "core/utf8.h"

namespace vqr {

inline constexpr const char* kNoAnswerText = "Нет ответа от контроллера !";
inline constexpr const char* kRepeatText = "Повторите запрос или выходите.";
inline constexpr const char* kPacketFaultText = "Брак посылки!";
inline constexpr const char* kRamFaultText = "Брак ОЗУ МИ!";
inline constexpr const char* kBothFaultsText = "Брак посылки и брак ОЗУ МИ!";
inline constexpr const char* kNoInformationText = "Нет инф. байта в течении 3 сек !";
inline constexpr const char* kInvalidCommandText = "Неверная команда, вводите снова.";
inline constexpr const char* kShortImageText = "Файл меньше 8кБ";

// `text` filled out with spaces to kFieldWidth characters (a longer text is
// kept whole).
std::string padded(std::string_view text);
// The fault message for a status byte, or null when bits 7 and 6 are clear.
const char* status_fault_text(unsigned char bs);
// A byte as two upper-case hexadecimal digits.
std::string hex_byte(unsigned char byte);
// A reply's two bytes as the fields show them: "FF 05".
std::string reply_text(const Reply& reply);
// The bit column's marks for an information byte, bit 0 first: '1' where
// `maska` shifted left by the bit's number meets a set bit, else '0'.
std::string bit_marks(unsigned char bi, int maska);
// The cable report's text for the port ncom (0 for COM1, 1 for COM2).
std::string cable_text(int ncom);
// The reports of an image that cannot be opened ("Нет файла с именем
// boot.bin") and of one that cannot be read ("Ошибка чтения boot.bin"),
// naming the image's file, the last part of `image`, as it was given (with
// U+FFFD for a byte that is not UTF-8). A name too long for the field keeps its
// end, after "…".
std::string no_image_text(std::string_view image);
std::string read_error_text(std::string_view image);
// The boot transfer's report text for a count.
std::string sent_text(std::uint64_t count);
// The boot transfer's progress text for a count out of a total, kept to the
// field's width.
std::string progress_text(std::uint64_t sent, std::uint64_t total);

class Fields : public ExchangeView {
 public:
  // The fields on `screen`. They read state.ncom (the cable text), state.maska
  // (the bits shown) and, for the clock, state.t and the clock.
  Fields(TextScreen& screen, Services& services, State& state);

  TextScreen& screen() { return screen_; }

  // Empties the four fields and marks every bit "X", leaving blue on light grey.
  void field_reset();
  // Writes `text`, padded, at the start of the field on `row`, in the current colours.
  void write_field(int row, std::string_view text);
  // Writes `mark` in the bit column on the row of bit n.
  void mark_bit(int n, std::string_view mark);
  // "X" in every row of the bit column: no byte to show.
  void mark_no_bits();
  // The bell, the two texts in the Command and Help fields, the Status and
  // Information fields blanked, and X in every row of the bit column.
  void field_report(std::string_view command_text, std::string_view help_text);

  // What the field on `row` shows, trailing blanks cut.
  const std::string& shown(int row) const;
  // The four fields and the bit column in one line, as the trace records them.
  std::string summary() const;

  void sending(unsigned char echo, unsigned char command) override;
  void packet_sent(bool sent) override;
  void status_reply(ReplyWait end, const Reply& reply) override;
  void information_reply(ReplyWait end, const Reply& reply) override;
  void boot_started(const std::string& image) override;
  void boot_progress(const BootProgress& progress) override;
  void clock_second() override;
  void report(std::string_view command_text, std::string_view help_text) override;

 private:
  std::string& kept(int row);

  TextScreen& screen_;
  Services& services_;
  State& state_;
  // What the fields show: Command, Help, Status, Information; the bit marks.
  std::array<std::string, 4> texts_;
  std::string marks_ = std::string(8, ' ');
};

}  // namespace vqr
