/*
 * Checks the JSON writer against literal texts and summary_of against records built by hand. No
 * port or clock takes part, so each expected figure follows from the inputs in the test.
 */
#include "app/run_record.h"

#include <gtest/gtest.h>

#include "app/json_text.h"
#include "app/run_json.h"

namespace vqr {
namespace {

TEST(JsonTextTest, StringsAreEscapedAndStayUtf8) {
  struct Case {
    const char* text;
    const char* json;
  };
  const Case cases[] = {
      {"plain", "\"plain\""},
      {"say \"hi\" \\o/", "\"say \\\"hi\\\" \\\\o/\""},
      {"tab\tline\n\x01\x1f\x7f", "\"tab\\u0009line\\u000a\\u0001\\u001f\x7f\""},
      {"Передано", "\"Передано\""},
      {"latin1 \xe9t\xe9", "\"latin1 \uFFFDt\uFFFD\""},
      {"cut \xd0", "\"cut \uFFFD\""},
  };
  for (const Case& c : cases) EXPECT_EQ(json_string(c.text), c.json) << c.text;
  // Members keep the order of the calls. text() quotes its value, while json() inserts ready JSON
  // unquoted.
  EXPECT_EQ(
      JsonObject().text("a", "x").decimal("b", 2.0 / 3).integer("c", -4).json("d", "[1,0]").str(),
      "{\"a\":\"x\",\"b\":0.667,\"c\":-4,\"d\":[1,0]}");
  EXPECT_EQ(JsonObject().str(), "{}");
}

CommandRecord answered(RunKind kind, double status_ms, std::optional<double> information_ms) {
  CommandRecord command;
  command.key = '5';
  command.kind = kind;
  command.status_ms = status_ms;
  command.information_ms = information_ms;
  return command;
}

// The summary counts each kind, spreads the reply times of the commands that
// have them (the median of an even count between its middle two), and a
// command a signal cut short counts as no result of any kind.
TEST(RunRecordTest, SummaryCountsKindsSpreadsRepliesAndLeavesOutACommandCutShort) {
  RunRecord record;
  record.commands = {answered(RunKind::kOk, 30, 300), answered(RunKind::kOk, 10, 100),
                     answered(RunKind::kNoInformation, 20, std::nullopt),
                     answered(RunKind::kOk, 40, 400)};
  // Its times are the smallest, so counting it would show: the status minimum would be 1 and the
  // median 20.
  CommandRecord cut = answered(RunKind::kOk, 1, 1);
  cut.interrupted = true;
  record.commands.push_back(cut);
  const RunSummary summary = summary_of(record);
  EXPECT_EQ(summary.commands, 4);
  EXPECT_EQ(summary.interrupted, 1);
  EXPECT_EQ(summary.counts[static_cast<int>(RunKind::kOk)], 3);
  EXPECT_EQ(summary.counts[static_cast<int>(RunKind::kNoInformation)], 1);
  // The lines below dereference both spreads, so a missing one has to end the test here.
  ASSERT_TRUE(summary.status_ms && summary.information_ms);
  EXPECT_EQ(summary.status_ms->min, 10);
  // Sorted, the times are 10, 20, 30, 40, and (20 + 30) / 2 = 25; in arrival order the middle two
  // would give 15.
  EXPECT_EQ(summary.status_ms->median, 25);
  EXPECT_EQ(summary.status_ms->max, 40);
  EXPECT_EQ(summary.information_ms->median, 300) << "an odd count's middle one";
  EXPECT_FALSE(summary_of(RunRecord{}).status_ms) << "no spread without replies";
}

}  // namespace
}  // namespace vqr
