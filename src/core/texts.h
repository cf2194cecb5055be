// The texts of the main screen's fields, as the console shows them and as the
// unattended run and the trace repeat them, and the formatters that make them.
// The screens keep their Russian texts in every locale: they are no messages.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/exchange_view.h"

namespace vqr {

// A field text is padded to this width; a longer one is kept to it where it
// says so.
inline constexpr int kFieldWidth = 32;

inline constexpr const char* kNoAnswerText = "Нет ответа от контроллера !";
inline constexpr const char* kRepeatText = "Повторите запрос или выходите.";
inline constexpr const char* kPacketFaultText = "Брак посылки!";
inline constexpr const char* kRamFaultText = "Брак ОЗУ МИ!";
inline constexpr const char* kBothFaultsText = "Брак посылки и брак ОЗУ МИ!";
inline constexpr const char* kNoInformationText = "Нет инф. байта в течении 3 сек !";
inline constexpr const char* kInvalidCommandText = "Неверная команда, вводите снова.";
inline constexpr const char* kShortImageText = "Файл меньше 8кБ";

// What a status byte's faults are called: the Help field's text, and the
// words of the unattended run's line, a message said through _().
struct StatusFaultTexts {
  const char* help;
  const char* said;
};
// The texts of the faults a status byte reports; null when it reports none.
const StatusFaultTexts* status_fault_texts(unsigned char bs);
// A byte as two upper-case hexadecimal digits.
std::string hex_byte(unsigned char byte);
// A reply's two bytes as the fields show them: "FF 05".
std::string reply_text(const Reply& reply);
// The bit column's marks for an information byte, bit 0 first: '1' where
// `maska` shifted left by the bit's number meets a set bit, else '0'.
std::string bit_marks(unsigned char bi, int maska);
// The Help field while a command goes out: "Передана команда:5".
std::string announce_text(unsigned char command);
// The cable report's text for the port ncom (0 for COM1, 1 for COM2).
std::string cable_text(int ncom);
// The reports of an image that cannot be opened ("Нет файла с именем
// boot.bin") and of one that cannot be read ("Ошибка чтения boot.bin"),
// naming the image's file, the last part of `image`, as it was given (with
// U+FFFD for a byte that is not UTF-8 and for a control character). A name too
// long for the field keeps its end, after "…".
std::string no_image_text(std::string_view image);
std::string read_error_text(std::string_view image);
// The boot transfer's report text for a count.
std::string sent_text(std::uint64_t count);
// The boot transfer's progress text for a count out of a total, kept to the
// field's width.
std::string progress_text(std::uint64_t sent, std::uint64_t total);

}  // namespace vqr
