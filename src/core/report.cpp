/*
 * Chooses the texts for the report of an exchange, a boot transfer or an unknown key. An
 * exchange's report is built in layers: the announcement and the replies received so far are
 * filled in first, then the outcome overwrites the fields it concerns. The other two go through
 * report_shape(), which puts one text in both the help and the line and sets the bell.
 */
#include "core/report.h"

#include <utility>

#include "core/texts.h"

namespace vqr {

namespace {

constexpr const char* kNoBits = "XXXXXXXX";

// The Command and Help fields' report, the others blank.
Report report_shape(std::string command, std::string help) {
  Report report;
  report.command = std::move(command);
  report.help = std::move(help);
  // `help` has been moved from, so the line is copied from the field.
  report.line = report.help;
  report.marks = kNoBits;
  report.bell = true;
  return report;
}

}  // namespace

Report report_of(const ExchangeResult& result, int ncom, int maska) {
  Report report;
  report.command = std::string(1, static_cast<char>(result.key));
  report.help = announce_text(result.command);
  // These stand before the switch so that kUnderWay and kEsc, which change nothing there, still
  // show the replies that came.
  if (result.status_at) report.status = reply_text(result.status_reply);
  if (result.information_at) report.information = reply_text(result.information_reply);
  switch (result.outcome) {
    case Outcome::kSendFailed:
      report.help = cable_text(ncom);
      report.line = report.help;
      break;
    case Outcome::kNoStatus:
      report.status = kNoAnswerText;
      report.help = kRepeatText;
      report.line = report.status + " " + report.help;
      break;
    case Outcome::kStatusFault:
      // The pointer is used unchecked: kStatusFault must come only with a status byte that has
      // fault texts.
      report.help = status_fault_texts(result.status_reply[1])->help;
      report.line = report.help;
      break;
    case Outcome::kNoInformation:
      report.information = kNoInformationText;
      report.help = kRepeatText;
      report.marks = kNoBits;
      report.line = report.information + " " + report.help;
      break;
    case Outcome::kSuccess:
      report.marks = bit_marks(result.information_reply[1], maska);
      break;
    case Outcome::kUnderWay:
    case Outcome::kEsc:
      break;
  }
  return report;
}

Report report_of(const BootResult& result, int ncom) {
  switch (result.outcome) {
    case BootOutcome::kNoImage:
      return report_shape("0", no_image_text(result.named));
    case BootOutcome::kShortImage:
      return report_shape("0", kShortImageText);
    case BootOutcome::kReadError:
      return report_shape("0", read_error_text(result.named));
    case BootOutcome::kSendFailed:
      return report_shape("0", cable_text(ncom));
    // A stopped or interrupted transfer gets the same kind of text as a full one, made from
    // result.sent.
    case BootOutcome::kSent:
    case BootOutcome::kStopped:
    case BootOutcome::kInterrupted:
      break;
  }
  return report_shape("0", sent_text(result.sent));
}

Report invalid_command_report() {
  return report_shape("?", kInvalidCommandText);
}

}  // namespace vqr
