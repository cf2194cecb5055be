/*
 * Turns what an exchange or a boot transfer came to into a CommandRecord, and later counts the
 * records of a run into a summary. The two record builders start from a default record, whose kind
 * is kOk, and change the kind only where the outcome calls for it; both leave port failures to one
 * helper, so `reason` and `why` are filled alike. The exit statuses and the counts are then taken
 * from the kind. Nothing is kept between calls: the run's record is the only shared data, and
 * finding the unreached keys relies on one record per key, in key order.
 */
#include "app/run_record.h"

#include <algorithm>
#include <chrono>
#include <cstdio>

#include "core/messages.h"
#include "core/port_messages.h"
#include "core/report.h"
#include "core/texts.h"

namespace vqr {

namespace {

// The double representation keeps fractions of a millisecond: 1500 microseconds give 1.5.
double ms_between(TimePoint from, TimePoint to) {
  return std::chrono::duration<double, std::milli>(to - from).count();
}

// A command the port or its cable failed: the line's words for it, and why.
// A port that says nothing is wrong failed a send all the same: its line took
// nothing for a while (flow control held, a server whose connection stalls),
// or during a boot transfer the controller's modem lines dropped.
void port_or_cable(CommandRecord& record, const PortProblem& port, int ncom,
                   const std::string& lines_dropped = {}) {
  record.kind = RunKind::kPortOrCable;
  // `ncom` counts from zero, so 0 is shown as COM1.
  record.said = formatted(_("cable not connected to port COM%d"), ncom + 1);
  // The port's own problem wins over dropped modem lines, and a timeout is named only when neither
  // is known. One of the three branches always sets both `reason` and `why`.
  if (const char* code = port_problem_code(port)) {
    record.reason = code;
    record.why = port_problem_text(port, Wording::kOperator);
  } else if (!lines_dropped.empty()) {
    record.reason = "lines_dropped";
    record.why = formatted(_("modem lines dropped during the transfer: %s"), lines_dropped.c_str());
  } else {
    record.reason = "send_timed_out";
    record.why = _("the port took no byte in time");
  }
}

std::optional<Spread> spread(std::vector<double> values) {
  // Leaving here keeps front(), back() and the median's indexes below within a non-empty vector.
  if (values.empty()) return std::nullopt;
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  // An odd count has a middle value; an even one takes the mean of the two around the middle. The
  // sorted values 1, 2, 4, 9 give n / 2 = 2, so (2 + 4) / 2 = 3.
  const double median = n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
  return Spread{values.front(), median, values.back()};
}

}  // namespace

const char* kind_code(RunKind kind) {
  switch (kind) {
    case RunKind::kOk:
      return "ok";
    case RunKind::kPortOrCable:
      return "port_or_cable";
    case RunKind::kNoStatus:
      return "no_status";
    case RunKind::kStatusFault:
      return "status_fault";
    case RunKind::kNoInformation:
      return "no_information";
    case RunKind::kUnexpectedInformation:
      return "unexpected_information";
    case RunKind::kBootImage:
      return "boot_image";
    case RunKind::kNothingSent:
      return "nothing_sent";
  }
  return "ok";
}

const char* end_code(RunEnd end) {
  switch (end) {
    case RunEnd::kComplete:
      return "complete";
    case RunEnd::kStoppedAtFailure:
      return "stopped_at_failure";
    case RunEnd::kInterrupted:
      return "interrupted";
    case RunEnd::kOutputLost:
      return "output_not_written";
    case RunEnd::kRefused:
      return "port_refused";
  }
  return "complete";
}

// The number of records is also the index of the first key not reached: keys "530" with two
// records leave "0". The min() keeps substr() from throwing if there are more records than keys.
// The view points into `record.keys`, so it must not outlive the record.
std::string_view skipped_keys(const RunRecord& record) {
  const std::string_view keys = record.keys;
  return keys.substr(std::min(record.commands.size(), keys.size()));
}

// The status is not the enumerator's number: kPortOrCable is 1 but exits with 2. Two kinds share
// kRunBootImage, so the kind cannot be told back from the status.
int kind_exit_status(RunKind kind) {
  switch (kind) {
    case RunKind::kOk:
      return kRunOk;
    case RunKind::kPortOrCable:
      return kRunPortOrCable;
    case RunKind::kNoStatus:
      return kRunNoStatus;
    case RunKind::kStatusFault:
      return kRunStatusFault;
    case RunKind::kNoInformation:
      return kRunNoInformation;
    case RunKind::kUnexpectedInformation:
      return kRunUnexpectedInformation;
    case RunKind::kBootImage:
    case RunKind::kNothingSent:
      return kRunBootImage;
  }
  return kRunOk;
}

int command_exit_status(const CommandRecord& command) {
  // Made only to ask for the busy code, so that its spelling is not repeated here.
  PortProblem busy;
  busy.kind = PortFault::kBusy;
  if (command.kind == RunKind::kPortOrCable && command.reason == port_problem_code(busy)) {
    return kExitPortBusy;
  }
  return kind_exit_status(command.kind);
}

CommandRecord record_exchange(char key, const ExchangeResult& exchange, const PortProblem& port,
                              int ncom, int maska, const std::vector<Expectation>& expectations) {
  CommandRecord record;
  record.key = key;
  // A reply that never came leaves both its bytes and its time unset, which also keeps it out of
  // the spreads. Both times count from `sent`, so the information time includes the wait for the
  // status.
  if (exchange.status_at) {
    record.status = exchange.status_reply;
    record.status_ms = ms_between(exchange.sent, *exchange.status_at);
  }
  if (exchange.information_at) {
    record.information = exchange.information_reply;
    record.information_ms = ms_between(exchange.sent, *exchange.information_at);
  }
  // Only these two outcomes can be turned into a port failure below. A success or a status fault
  // stands, even if the port reports a problem afterwards.
  const bool waited =
      exchange.outcome == Outcome::kNoStatus || exchange.outcome == Outcome::kNoInformation;
  record.stray_dropped = exchange.stale_dropped;
  ExchangeResult judged = exchange;
  if (waited && !port.ok()) judged.outcome = Outcome::kSendFailed;
  // The run judges a wait that ended because the port failed as the port's
  // failure, which the exchange's own report cannot know.
  record.report =
      judged.outcome == exchange.outcome ? exchange.report.line : report_of(judged, ncom, maska).line;
  switch (judged.outcome) {
    case Outcome::kSendFailed:
      port_or_cable(record, port, ncom);
      break;
    case Outcome::kNoStatus:
      record.kind = RunKind::kNoStatus;
      record.said = _("no answer from the controller");
      break;
    case Outcome::kStatusFault:
      record.kind = RunKind::kStatusFault;
      // The reply's second byte picks the text. The result is dereferenced at once, so this
      // outcome must come only with a byte that has an entry.
      record.said = _(status_fault_texts(exchange.status_reply[1])->said);
      break;
    case Outcome::kNoInformation:
      record.kind = RunKind::kNoInformation;
      record.said = _("no information byte");
      break;
    case Outcome::kSuccess:
    case Outcome::kUnderWay:  // the exchange has ended
    case Outcome::kEsc:       // no keyboard here: cannot happen
      record.kind = RunKind::kOk;
      break;
  }
  // Over a port server that cannot be asked, its silence looks the same.
  const bool silent = record.kind == RunKind::kNoStatus || record.kind == RunKind::kNoInformation;
  // Both silent kinds have set `said` above, so the separator always follows some text. A wait
  // already judged a port failure gets no such note.
  if (exchange.server_unknown && silent) {
    record.said += "; ";
    record.said += _("the port server's part cannot be told apart (socket:// cannot ask it)");
  }
  for (const Expectation& expectation : expectations) {
    // Without an information reply there is nothing to compare, and the kind chosen above stays.
    if (expectation.key != key || !record.information) continue;
    // Kept on a match too, so a set `expected` does not by itself mean a mismatch. With EF
    // expected, a second byte of EF leaves the kind alone and EE changes it.
    record.expected = expectation.information;
    if ((*record.information)[1] != expectation.information)
      record.kind = RunKind::kUnexpectedInformation;
  }
  return record;
}

CommandRecord record_boot(const BootResult& boot, const Report& report, const PortProblem& port,
                          int ncom) {
  CommandRecord record;
  record.key = '0';
  record.boot = boot;
  record.report = report.line;
  switch (boot.outcome) {
    case BootOutcome::kNoImage:
    case BootOutcome::kShortImage:
    case BootOutcome::kReadError:
      record.kind = RunKind::kBootImage;
      record.said = boot_problem_text(boot, Wording::kOperator);
      record.reason = boot_problem_code(boot);
      record.why = record.said;
      break;
    case BootOutcome::kSendFailed:
      port_or_cable(record, port, ncom, boot.lines_dropped);
      break;
    case BootOutcome::kSent:
      // Any other count leaves the default kOk.
      if (boot.sent == 0) {
        record.kind = RunKind::kNothingSent;
        record.said = _("nothing to send after the image's first 8 KiB, which are not sent");
      }
      break;
    case BootOutcome::kStopped:  // no keyboard here: cannot happen
      break;
    case BootOutcome::kInterrupted:
      // The kind stays kOk here, so whoever reads the record must look at `interrupted` before the
      // kind, as summary_of does.
      record.interrupted = true;
      break;
  }
  return record;
}

// Decided by ruling out the image problems, so a failed, stopped or interrupted transfer counts,
// and so does one that ended with `sent` at 0.
bool boot_sent_any(const BootResult& boot) {
  return boot.outcome != BootOutcome::kNoImage && boot.outcome != BootOutcome::kShortImage &&
         boot.outcome != BootOutcome::kReadError;
}

double boot_seconds(const BootResult& boot) {
  return std::chrono::duration<double>(boot.took).count();
}

double boot_rate(const BootResult& boot) {
  const double seconds = boot_seconds(boot);
  return seconds > 0 ? static_cast<double>(boot.sent) / seconds : 0;
}

std::string boot_crc_text(const BootResult& boot) {
  char crc[16];
  // The zero padding keeps the width fixed: 1A2B becomes 00001A2B. Eight digits and the terminator
  // take nine of the 16 chars.
  std::snprintf(crc, sizeof crc, "%08X", boot.crc);
  return crc;
}

RunSummary summary_of(const RunRecord& record) {
  RunSummary summary;
  std::vector<double> status_ms;
  std::vector<double> information_ms;
  for (const CommandRecord& command : record.commands) {
    // Must come before the counts: a command cut short may still have the default kind and would
    // be counted as passed.
    if (command.interrupted) {
      ++summary.interrupted;
      continue;
    }
    ++summary.commands;
    // The enumerator is the index, so RunKind must run from 0 without gaps and kRunKinds must
    // match its length.
    ++summary.counts[static_cast<int>(command.kind)];
    if (command.status_ms) status_ms.push_back(*command.status_ms);
    if (command.information_ms) information_ms.push_back(*command.information_ms);
  }
  // A command cut short has a record and is not skipped: of the keys "530", with 5 done and 3 cut,
  // one is counted as a command, one as interrupted and one as skipped.
  summary.skipped = static_cast<int>(skipped_keys(record).size());
  summary.status_ms = spread(std::move(status_ms));
  summary.information_ms = spread(std::move(information_ms));
  return summary;
}

}  // namespace vqr
