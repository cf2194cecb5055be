/*
 * Checks that the text Fields remembers agrees with what is really on the screen. One Fields
 * object is led through a list of steps covering exchanges, failures, a boot and direct writes,
 * and after each step its summary and its four text rows are compared with the cells. The steps
 * share one rig and nothing is cleared between them, so their order matters: a later step writes
 * over what earlier ones left.
 */
#include "console/fields.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "fakes/fakes.h"

namespace vqr {
namespace {

// What the cells of a field read, trailing blanks cut.
std::string cells(const TextScreen& screen, int row) {
  return screen_text(screen, kFieldColumn, row, kFieldWidth);
}

// The summary as the screen's cells give it: what the fields keep must say
// the same, whatever was told to them before.
std::string summary_from_cells(const TextScreen& screen) {
  // Each bit is one cell on its own row. It is read with text, which keeps blanks, so a bit not
  // drawn still takes its place and the eight stay aligned.
  std::string bits;
  for (int n = 0; n < 8; ++n) bits += screen.text(kBitColumn, bit_row(n), 1);
  return "Команда: " + cells(screen, kCommandRow) + " | Помощь: " + cells(screen, kHelpRow) +
         " | Статус: " + cells(screen, kStatusRow) +
         " | Информ.: " + cells(screen, kInformationRow) + " | биты 0..7: " + bits;
}

// One call on the shared fields; the name only labels a failure, to tell which step broke the
// agreement.
struct Step {
  const char* name;
  std::function<void(Fields&)> tell;
};

// The report of the exchange of the key `key` as far as `outcome`, with the
// replies that came.
Report so_far(unsigned char key, Outcome outcome, std::optional<Reply> status = {},
              std::optional<Reply> information = {}) {
  // What is not set here keeps its default, so the report carries no more than the exchange has
  // reached.
  ExchangeResult result;
  result.key = key;
  result.command = key;
  result.outcome = outcome;
  // A reply and its time are set together or not at all. The time itself is a fixed value, as
  // these tests compare no times.
  if (status) {
    result.status_reply = *status;
    result.status_at = TimePoint{};
  }
  if (information) {
    result.information_reply = *information;
    result.information_at = TimePoint{};
  }
  return report_of(result, 0, 1);
}

TEST(FieldsTest, WhatTheFieldsKeepIsWhatTheirCellsShow) {
  // Some of the steps capture this by reference, so it has to live until the loop below has run
  // them.
  const Reply ok{0xFF, 0x00};
  // Both keys run in sequence: '5' succeeds, then 'a' meets the failures one after another. The
  // last echo relies on the longer command text written just before it, and the final step writes
  // five characters more than a field holds.
  const std::vector<Step> steps = {
      {"reset", [](Fields& f) { f.field_reset(); }},
      {"sending", [](Fields& f) { f.sending('5', so_far('5', Outcome::kUnderWay)); }},
      {"status",
       [&](Fields& f) {
         f.status_reply(ReplyWait::kReply, so_far('5', Outcome::kUnderWay, ok));
       }},
      {"information",
       [&](Fields& f) {
         f.information_reply(ReplyWait::kReply,
                             so_far('5', Outcome::kSuccess, ok, Reply{0xFF, 0xEF}));
       }},
      {"next sending", [](Fields& f) { f.sending('a', so_far('a', Outcome::kUnderWay)); }},
      {"cable", [](Fields& f) { f.packet_sent(false, so_far('a', Outcome::kSendFailed)); }},
      {"no status",
       [](Fields& f) { f.status_reply(ReplyWait::kNone, so_far('a', Outcome::kNoStatus)); }},
      {"fault",
       [](Fields& f) {
         f.status_reply(ReplyWait::kReply,
                        so_far('a', Outcome::kStatusFault, Reply{0xFF, 0xC0}));
       }},
      {"no information",
       [&](Fields& f) {
         f.information_reply(ReplyWait::kNone, so_far('a', Outcome::kNoInformation, ok));
       }},
      {"Esc",
       [&](Fields& f) {
         f.information_reply(ReplyWait::kEsc, so_far('a', Outcome::kEsc, ok));
       }},
      {"boot start", [](Fields& f) { f.boot_started("/boot.bin"); }},
      {"progress",
       [](Fields& f) {
         f.boot_progress({1040384, 1048576, {}});
       }},
      {"boot report",
       [](Fields& f) {
         BootResult sent;
         sent.outcome = BootOutcome::kSent;
         sent.sent = 57344;
         f.report(report_of(sent, 0));
       }},
      {"invalid", [](Fields& f) { f.report(invalid_command_report()); }},
      {"echo over a longer text", [](Fields& f) { f.write_field(kCommandRow, "Команда длинная"); }},
      {"echo", [](Fields& f) { f.sending('7', so_far('7', Outcome::kUnderWay)); }},
      {"too long", [](Fields& f) { f.write_field(kHelpRow, std::string(kFieldWidth + 5, '#')); }},
  };
  FakeRig rig;
  for (const Step& step : steps) {
    step.tell(rig.fields);
    // Compared after each step rather than once at the end, since a later write could hide an
    // earlier mismatch.
    EXPECT_EQ(rig.fields.summary(), summary_from_cells(rig.screen)) << "after " << step.name;
    for (int row : {kCommandRow, kHelpRow, kStatusRow, kInformationRow}) {
      // The rows are also compared singly, which names the accessor shown as well as the summary
      // built from the same fields.
      EXPECT_EQ(rig.fields.shown(row), cells(rig.screen, row)) << "after " << step.name;
    }
  }
  // Only the first letter of "Команда длинная" gives way to the 7. The step after the echo writes
  // to the help row, so this text is still there at the end.
  EXPECT_EQ(rig.fields.shown(kCommandRow), "7оманда длинная") << "the echo takes one cell";
}

}  // namespace
}  // namespace vqr
