/*
 * Puts a command's record, a run's end and its summary into words, each as a string without a line
 * break added; writing it out is the caller's part. A command's line grows clause by clause, each
 * closed with a semicolon, and the last semicolon is taken off at the end. The summary instead
 * puts its separators before each part. Texts in the table and the spread loop are only marked
 * with N_ and are looked up with _() when used, so they follow the locale at that time.
 */
#include "app/run_text.h"

#include <array>
#include <utility>

#include "core/decimal_text.h"
#include "core/messages.h"
#include "core/port_messages.h"
#include "core/texts.h"
#include "core/utf8.h"

namespace vqr {

namespace {

// How the summary line counts each kind, by RunKind.
constexpr std::array<const char*, kRunKinds> kKindCounts = {
    N_("%d ok"),           N_("%d port or cable"),       N_("%d no status reply"),
    N_("%d status fault"), N_("%d no information byte"), N_("%d unexpected information byte"),
    N_("%d boot image"),   N_("%d nothing sent")};

}  // namespace

std::string text_line(const CommandRecord& r) {
  std::string line(1, r.key);
  line += ":";
  if (r.stray_dropped > 0) {
    line += " " +
            formatted(n_("%d stray byte dropped before the packet",
                         "%d stray bytes dropped before the packet",
                         static_cast<unsigned long>(r.stray_dropped)),
                      r.stray_dropped) +
            ";";
  }
  if (r.status) line += " " + formatted(_("status %s"), reply_text(*r.status).c_str()) + ";";
  // The second byte is also spelled out bit by bit, bit 0 first: EF has only bit 4 clear, which
  // gives 11110111.
  if (r.information) {
    line += " " +
            formatted(_("information %s; bits 0..7 %s"), reply_text(*r.information).c_str(),
                      bit_marks((*r.information)[1], 1).c_str()) +
            ";";
  }
  // The kind is tested too because `expected` is also set when the reply matched.
  if (r.expected && r.kind == RunKind::kUnexpectedInformation) {
    line += " " + formatted(_("expected %s"), hex_byte(*r.expected).c_str()) + ";";
  }
  if (r.boot) {
    line += " " + formatted(_("image %s"), printable_utf8(r.boot->image).c_str()) + ";";
    // With an image problem nothing went out, so the count, rate and CRC are left out and `said`
    // below gives the cause.
    if (boot_sent_any(*r.boot)) {
      line +=
          " " +
          formatted(n_("sent %llu byte in %s s, %s bytes/s, CRC-32 %s",
                       "sent %llu bytes in %s s, %s bytes/s, CRC-32 %s", r.boot->sent),
                    static_cast<unsigned long long>(r.boot->sent),
                    three_decimals(boot_seconds(*r.boot)).c_str(),
                    three_decimals(boot_rate(*r.boot)).c_str(), boot_crc_text(*r.boot).c_str()) +
          ";";
      if (!r.boot->count_confirmed) {
        line += " " + std::string(_("the count is unconfirmed: the port was lost")) + ";";
      }
    }
  }
  if (r.interrupted) line += " " + std::string(_("interrupted")) + ";";
  // `said` gets no semicolon of its own, so the port's clause below has to bring one in front.
  if (!r.said.empty()) line += " " + r.said;
  // An image's problem is what the line says; a port's follows the cable
  // report, with its code.
  if (r.kind == RunKind::kPortOrCable) line += "; " + r.why + " (" + r.reason + ")";
  // Needed when a clause comes last, as in "5: status FF 00;". The key and its colon are always
  // there, so back() never meets an empty string.
  if (line.back() == ';') line.pop_back();
  return line;
}

std::string end_text(const RunRecord& record) {
  switch (record.end) {
    case RunEnd::kComplete:
      // Every key ran, so there is nothing to explain and the text is empty.
      return {};
    case RunEnd::kStoppedAtFailure:
      return _("not run: the run stopped at the first failure (--keep-going runs every key)");
    case RunEnd::kInterrupted:
      return formatted(_("not run: interrupted by signal %d"), record.signal);
    case RunEnd::kOutputLost:
      return formatted(_("not run: standard output could not be written: %s"),
                       record.output_error.c_str());
    case RunEnd::kRefused:
      return formatted(_("not run: %s"),
                       port_problem_text(record.refused, Wording::kOperator).c_str());
  }
  return {};
}

std::string summary_text(const RunSummary& summary, int signal) {
  std::string line = "test_vqr: " + formatted(n_("%d command", "%d commands",
                                                 static_cast<unsigned long>(summary.commands)),
                                              summary.commands);
  // Kinds with a count of zero are printed too, so each summary has the same fields in the same
  // order. The index serves both the table of texts and the counts, so the table must follow the
  // order of RunKind.
  for (int kind = 0; kind < kRunKinds; ++kind) {
    line += std::string(kind == 0 ? ": " : ", ") +
            formatted(_(kKindCounts[kind]), summary.counts[kind]);
  }
  // Each text is paired with a pointer to its optional spread, so both go through the same code.
  for (const auto& [spread_text, spread] :
       {std::pair{N_("status reply ms min/median/max %s/%s/%s"), &summary.status_ms},
        std::pair{N_("information reply ms min/median/max %s/%s/%s"), &summary.information_ms}}) {
    // This tests the optional, not the pointer: when no such reply came, the clause is left out
    // rather than shown with zeros.
    if (*spread) {
      line += "; " + formatted(_(spread_text), three_decimals((*spread)->min).c_str(),
                               three_decimals((*spread)->median).c_str(),
                               three_decimals((*spread)->max).c_str());
    }
  }
  // The signal is passed in because RunSummary only counts the commands cut short; one that
  // arrives between commands leaves that count at 0.
  if (signal != 0) line += "; " + formatted(_("interrupted by signal %d"), signal);
  return line;
}

}  // namespace vqr
