/*
 * Checks how the result of a key's exchange or of a boot becomes the Report that is shown,
 * comparing whole reports so that a change in one field is noticed. Exchange results are built by
 * a helper from an outcome and the replies received, boot results inside their test's loop. The
 * report for an invalid command is compared on its own.
 */
#include "core/report.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "core/texts.h"

namespace vqr {
namespace {

// An exchange for the key 5 that got as far as `outcome`, with the replies
// that came before it.
ExchangeResult exchange(Outcome outcome, std::optional<Reply> status,
                        std::optional<Reply> information) {
  ExchangeResult result;
  result.outcome = outcome;
  result.key = '5';
  result.command = '5';
  // The time is set only together with its reply, so a row that passes {} leaves both fields as
  // ExchangeResult starts them.
  if (status) {
    result.status_reply = *status;
    result.status_at = TimePoint{};
  }
  if (information) {
    result.information_reply = *information;
    result.information_at = TimePoint{};
  }
  return result;
}

TEST(ReportTest, EachExchangeOutcomeGivesWhatTheFieldsShowAndItsLine) {
  const std::string no_answer = kNoAnswerText;
  const std::string no_information = kNoInformationText;
  struct Case {
    const char* name;
    ExchangeResult result;
    int ncom;
    Report report;
  };
  // The bits are those of the information byte, lowest first: 05 is 00000101 and shows as
  // 10100000. They are "XXXXXXXX" when the information byte fails to come, but empty when the
  // exchange ended before or was left with Esc. The port number counts from 0, so 1 reads COM2.
  const Case cases[] = {
      {"success",
       exchange(Outcome::kSuccess, Reply{0xFF, 0x00}, Reply{0xFF, 0x05}),
       0,
       {"5", "Передана команда:5", "FF 00", "FF 05", "10100000", false, ""}},
      {"cable on COM2",
       exchange(Outcome::kSendFailed, {}, {}),
       1,
       {"5", "Не подключен кабель к порту COM2", "", "", "", false,
        "Не подключен кабель к порту COM2"}},
      {"no status reply",
       exchange(Outcome::kNoStatus, {}, {}),
       0,
       {"5", kRepeatText, no_answer, "", "", false, no_answer + " " + kRepeatText}},
      {"both faults",
       exchange(Outcome::kStatusFault, Reply{0xFF, 0xC0}, {}),
       0,
       {"5", kBothFaultsText, "FF C0", "", "", false, kBothFaultsText}},
      {"no information byte",
       exchange(Outcome::kNoInformation, Reply{0xFF, 0x00}, {}),
       0,
       {"5", kRepeatText, "FF 00", no_information, "XXXXXXXX", false,
        no_information + " " + kRepeatText}},
      {"Esc in the information wait",
       exchange(Outcome::kEsc, Reply{0xFF, 0x00}, {}),
       0,
       {"5", "Передана команда:5", "FF 00", "", "", false, ""}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(report_of(c.result, c.ncom, 1), c.report);
  }
}

// The same text is expected twice in each report, as the second field and as the last.
TEST(ReportTest, EachBootOutcomeIsTheReportShapeWithItsText) {
  struct Case {
    BootOutcome outcome;
    std::string help;
  };
  const Case cases[] = {
      {BootOutcome::kNoImage, "Нет файла с именем image.bin"},
      {BootOutcome::kShortImage, kShortImageText},
      {BootOutcome::kReadError, "Ошибка чтения image.bin"},
      {BootOutcome::kSendFailed, "Не подключен кабель к порту COM1"},
      {BootOutcome::kSent, "Передано 12288 байт"},
      {BootOutcome::kStopped, "Передано 12288 байт"},
      {BootOutcome::kInterrupted, "Передано 12288 байт"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.help);
    BootResult result;
    result.outcome = c.outcome;
    result.named = "images/image.bin";
    result.image = "/work/images/image.bin";
    // Set for every outcome, but only the sent, stopped and interrupted texts show the count.
    result.sent = 12288;
    EXPECT_EQ(report_of(result, 0), (Report{"0", c.help, "", "", "XXXXXXXX", true, c.help}));
  }
  EXPECT_EQ(invalid_command_report(),
            (Report{"?", kInvalidCommandText, "", "", "XXXXXXXX", true, kInvalidCommandText}));
}

}  // namespace
}  // namespace vqr
